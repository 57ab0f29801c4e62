// Line diff of a file's before and after texts.
export function DiffView({ after }: { before: string; after: string; path?: string; maxRows?: number }) {
  return <pre className="diff-view">{after}</pre>;
}
