// Where the user writes, attaches and sends; one draft per Thread.
export function Composer(_props: { threadId: string; variant?: 'empty' | 'thread' }) {
  return null;
}
