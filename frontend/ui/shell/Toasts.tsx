import { CircleAlert, CircleCheck, Info, X } from 'lucide-react';
import { AnimatePresence, m } from 'motion/react';
import { useLayout, useServices } from '../../app/ServicesProvider';
import { useTranslate } from '../../i18n/useTranslate';

const ICONS = { ok: CircleCheck, error: CircleAlert, neutral: Info } as const;

export function Toasts() {
  const t = useTranslate();
  const { layout } = useServices();
  const toasts = useLayout((s) => s.toasts);
  return (
    <div className="toasts" role="status" aria-live="polite" data-testid="toasts">
      <AnimatePresence initial={false}>
        {toasts.map((toast) => {
          const Icon = ICONS[toast.tone];
          return (
            <m.div
              key={toast.id}
              layout
              className={`toast ${toast.tone}`}
              data-testid="toast"
              initial={{ opacity: 0, x: 40 }}
              animate={{ opacity: 1, x: 0, transition: { duration: 0.22, ease: [0.32, 0.72, 0, 1] } }}
              exit={{ opacity: 0, x: 60, transition: { duration: 0.15 } }}
            >
              <Icon size={16} className="toast-icon" aria-hidden="true" />
              <div className="toast-body">
                <span className="toast-text">{toast.text}</span>
                {toast.action && (
                  <button
                    type="button"
                    className="button ghost toast-action"
                    data-testid="toast-action"
                    onClick={() => {
                      toast.action!.run();
                      layout.getState().dismissToast(toast.id);
                    }}
                  >
                    {toast.action.label}
                  </button>
                )}
              </div>
              <button type="button" className="icon-button" aria-label={t('Fermer')} onClick={() => layout.getState().dismissToast(toast.id)}>
                <X size={16} />
              </button>
            </m.div>
          );
        })}
      </AnimatePresence>
    </div>
  );
}
