// "Copier", then "Copié" for a moment once the text is on the clipboard.
import { Check, Copy } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslate } from '../../i18n/useTranslate';
import { copyText } from '../../platform/utils';
import { IconButton } from './IconButton';

export function CopyButton({ text, confirmMs = 1400, testId }: { text: () => string; confirmMs?: number; testId?: string }) {
  const t = useTranslate();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    void copyText(text()).then(() => {
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), confirmMs);
    });
  };
  return (
    <IconButton label={copied ? t('Copié') : t('Copier')} onClick={copy} data-testid={testId}>
      {copied ? <Check size={16} /> : <Copy size={16} />}
    </IconButton>
  );
}
