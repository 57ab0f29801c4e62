// A still figure of the mascot in its colour, until the animated mascot takes its place.
export function MascotFigure({ size, mood = 'idle' }: { size: number; mood?: 'idle' | 'happy' | 'waiting' }) {
  return (
    <svg className={`mascot mascot-${mood}`} width={size} height={size} viewBox="0 0 64 64" aria-hidden="true">
      <rect x="8" y="10" width="48" height="46" rx="15" fill="var(--color-mascot)" />
      <circle cx="25" cy="31" r="4.5" fill="#0b0b0c" />
      <circle cx="39" cy="31" r="4.5" fill="#0b0b0c" />
      {mood === 'happy' ? (
        <path d="M25 41 q7 6 14 0" stroke="#0b0b0c" strokeWidth="3" fill="none" strokeLinecap="round" />
      ) : (
        <path d="M27 42 h10" stroke="#0b0b0c" strokeWidth="3" strokeLinecap="round" />
      )}
    </svg>
  );
}
