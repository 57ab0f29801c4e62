// Line diff of a file's before and after texts, computed when the view is opened.
import { useMemo } from 'react';
import { useTranslate } from '../../../i18n/useTranslate';
import { DIFF_MAX_ROWS, diffRows } from './diffRows';
import './displays.css';

const SIGN = { add: '+', del: '−', ctx: '' } as const;

export function DiffView({ before, after, path, maxRows = DIFF_MAX_ROWS }: { before: string; after: string; path?: string; maxRows?: number }) {
  const t = useTranslate();
  const { rows, more } = useMemo(() => diffRows(before, after, maxRows), [before, after, maxRows]);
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
