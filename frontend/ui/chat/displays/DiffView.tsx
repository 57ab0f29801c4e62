// Line diff of a file's before and after texts, computed when the view is opened. A file that
// is rewritten rather than edited shows its new text: its diff would be its old lines removed.
import { useMemo } from 'react';
import { useTranslate } from '../../../i18n/useTranslate';
import { DIFF_MAX_ROWS, diffRows } from './diffRows';
import { lineCount, shownFile } from './fileText';
import './displays.css';

const SIGN = { add: '+', del: '−', ctx: '' } as const;

export function DiffView({ before, after, path, maxRows = DIFF_MAX_ROWS }: { before: string; after: string; path?: string; maxRows?: number }) {
  const t = useTranslate();
  const { rows, more, replaced } = useMemo(() => diffRows(before, after, maxRows), [before, after, maxRows]);
  if (replaced) {
    return (
      <div className="diff-view" data-testid="diff-replaced" aria-label={path}>
        <p className="diff-replaced-head">{t('Fichier remplacé : {n} lignes', { n: lineCount(after) })}</p>
        <pre className="diff-new-text" aria-label={t('Nouveau texte')} tabIndex={0}>
          {shownFile(after)}
        </pre>
      </div>
    );
  }
  return (
    <div className="diff-view" data-testid="diff-view" aria-label={path}>
      <table className="diff-table">
        <tbody>
          {rows.map((row, i) =>
            row.kind === 'hunk' ? (
              <tr key={i} className="diff-hunk">
                <td colSpan={4}>{row.text}</td>
              </tr>
            ) : (
              <tr key={i} className={`diff-${row.kind}`}>
                <td className="diff-num">{row.oldLine ?? ''}</td>
                <td className="diff-num">{row.newLine ?? ''}</td>
                <td className="diff-sign">{SIGN[row.kind]}</td>
                <td className="diff-text">{row.text}</td>
              </tr>
            ),
          )}
        </tbody>
      </table>
      {more > 0 && <p className="diff-more">{t('… {n} lignes de plus', { n: more })}</p>}
    </div>
  );
}
