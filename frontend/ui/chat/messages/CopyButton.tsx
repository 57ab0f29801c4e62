import { Check, Copy } from 'lucide-react';
import { copyText } from '../../../platform/utils';
import { useTranslate } from '../../../i18n/useTranslate';
import { IconButton } from '../../kit/IconButton';
import { useFlash } from '../hooks';

/** "Copier", then "Copié" for 1,400 ms. */
export function CopyButton({ text, testId }: { text: () => string; testId: string }) {
  const t = useTranslate();
  const [copied, flash] = useFlash(1400);
  return (
    <IconButton
      label={copied ? t('Copié') : t('Copier')}
      data-testid={testId}
      onClick={() => {
        void copyText(text())
          .then(flash)
          .catch(() => undefined);
      }}
    >
      {copied ? <Check size={14} /> : <Copy size={14} />}
    </IconButton>
  );
}
