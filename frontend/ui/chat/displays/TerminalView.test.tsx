import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { ServicesProvider } from '../../../app/ServicesProvider';
import { testServices } from '../../testServices';
import { outputTail, TerminalView, type TerminalViewProps } from './TerminalView';

afterEach(cleanup);

async function show(props: TerminalViewProps) {
  const services = testServices();
  services.settings.getState().set({ language: 'fr' });
  const r = render(
    <ServicesProvider services={services}>
      <TerminalView {...props} />
    </ServicesProvider>,
  );
  // Output is drawn on the next display frame.
  await act(() => new Promise((done) => requestAnimationFrame(() => done(undefined))));
  return r.container;
}

describe('TerminalView', () => {
  it.each<[string, TerminalViewProps, string | null, boolean, string]>([
    ['running without output', { command: 'npm test', output: '', running: true }, null, false, '…'],
    ['finished without output', { command: 'true', output: '', exitCode: 0 }, 'code 0', false, '(aucune sortie)'],
    ['failed', { command: 'false', output: 'erreur\n', exitCode: 1, failed: true }, 'code 1', true, 'erreur\n'],
    ['without a code', { command: 'x', output: 'a', exitCode: null, failed: true }, 'code —', true, 'a'],
    ['timed out', { command: 'sleep 99', output: 'a', exitCode: null, timedOut: true }, 'délai dépassé', true, 'a'],
    ['code unknown', { command: 'x', output: 'a' }, null, false, 'a'],
  ])('%s', async (_name, props, status, failed, body) => {
    const view = await show(props);
    expect(view.querySelector('.terminal-command')!.textContent).toBe(props.command);
    const mark = view.querySelector('[data-testid="terminal-status"]');
    expect(mark?.textContent ?? null).toBe(status);
    if (mark) expect(mark.classList.contains('failed')).toBe(failed);
    expect(view.querySelector('.terminal-body')!.textContent).toBe(body);
  });

  it('keeps the last part of a long output from a line start', () => {
    const output = Array.from({ length: 10 }, (_, i) => `ligne ${i}`).join('\n');
    expect(outputTail(output, 1000)).toBe(output);
    expect(outputTail(output, 20)).toBe('…\nligne 8\nligne 9');
    expect(outputTail('x'.repeat(50), 10)).toBe(`…\n${'x'.repeat(10)}`);
  });
});
