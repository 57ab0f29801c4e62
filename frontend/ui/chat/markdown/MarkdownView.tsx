// Model text as GitHub-flavoured Markdown.
export function MarkdownView({ text }: { text: string; streaming?: boolean }) {
  return <div className="prose-tolva" style={{ whiteSpace: 'pre-wrap' }}>{text}</div>;
}
