// A short interface text whose `backticked` parts are commands or names: drawn as inline code.
import { Fragment } from 'react';

export function TextWithCode({ text }: { text: string }) {
  const parts = text.split('`');
  // An unmatched backtick stays as it is.
  if (parts.length % 2 === 0) return <>{text}</>;
  return (
    <>
      {parts.map((part, i) => (i % 2 === 1 ? <code key={i}>{part}</code> : <Fragment key={i}>{part}</Fragment>))}
    </>
  );
}
