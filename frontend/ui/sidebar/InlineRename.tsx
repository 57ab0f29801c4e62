import { useEffect, useRef, useState } from 'react';

/** An inline name field: Enter or leaving it saves the trimmed text when not blank, Escape cancels (null). */
export function InlineRename({ initial, label, onDone }: { initial: string; label: string; onDone(value: string | null): void }) {
  const [value, setValue] = useState(initial);
  const done = useRef(false);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const finish = (result: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(result !== null && result.trim() ? result.trim() : null);
  };
  return (
    <input
      ref={ref}
      className="inline-rename"
      aria-label={label}
      data-testid="inline-rename"
      data-editing="true"
      value={value}
      onChange={(e) => setValue(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onBlur={() => finish(value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.nativeEvent.isComposing) return;
        if (e.key === 'Enter') finish(value);
        else if (e.key === 'Escape') {
          e.preventDefault();
          finish(null);
        }
      }}
    />
  );
}
