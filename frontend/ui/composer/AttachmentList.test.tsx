import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Attachment } from '../../agent/types';
import { ServicesProvider } from '../../app/ServicesProvider';
import { testServices } from '../testServices';
import { AttachmentList } from './AttachmentList';

afterEach(cleanup);

const image: Attachment = { id: 'att_1', kind: 'image', name: 'capture.png', mime: 'image/png', size: 3, dataUrl: 'data:image/png;base64,AAAA' };
const text: Attachment = { id: 'att_2', kind: 'text', name: 'notes.md', mime: 'text/markdown', size: 7, text: 'bonjour' };

describe('attachment chips', () => {
  it.each([
    ['a model that sees images', null, [image], false],
    ['a model without vision, with an image', 'Modèle de test', [image, text], true],
    ['a model without vision, with text only', 'Modèle de test', [text], false],
  ] as const)('for %s, say so only when an image would not be seen', (_, blindModel, attachments, flagged) => {
    const services = testServices();
    services.settings.getState().set({ language: 'fr' });
    render(
      <ServicesProvider services={services}>
        <AttachmentList attachments={[...attachments]} pending={[]} blindModel={blindModel} onRemove={() => undefined} onRemovePending={() => undefined} />
      </ServicesProvider>,
    );
    expect(screen.queryByRole('img', { name: 'Image non vue par Modèle de test' }) !== null).toBe(flagged);
    expect(screen.queryByTestId('images-unseen-note')?.textContent ?? null).toBe(
      flagged ? 'Modèle de test ne voit pas les images : elles lui parviendront comme un simple texte.' : null,
    );
  });
});
