// A block of code with its language, copy and download buttons.
export function CodeBlock({ code }: { code: string; language?: string; streaming?: boolean }) {
  return <pre className="code-block">{code}</pre>;
}
