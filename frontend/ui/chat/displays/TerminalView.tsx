// A shell command and its output.
export interface TerminalViewProps {
  command: string;
  output: string;
  exitCode?: number | null;
  running?: boolean;
  timedOut?: boolean;
  failed?: boolean;
}

export function TerminalView({ command, output }: TerminalViewProps) {
  return <pre className="terminal-view">{`$ ${command}\n${output}`}</pre>;
}
