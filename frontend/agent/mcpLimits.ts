// What the app takes from an MCP server, at most. A server is an outside program: a buggy or
// hostile one must not keep a connection busy forever, crowd the model's request with tools or
// fill the conversation with one answer.
export const MCP_LIMITS = {
  /** `tools/list` pages read per connection; a server that keeps handing out cursors stops there. */
  toolPages: 20,
  /** Tools kept per server. */
  toolsPerServer: 200,
  /** MCP tools offered to the model in one request, all servers together (built-in tools come on top). */
  toolsPerRequest: 100,
  /** Characters of a tool's name (MCP's own bound); a tool with a longer one is left out. */
  toolNameChars: 128,
  /** Characters of a tool description the model reads. */
  descriptionChars: 4000,
  /** Characters of a tool's input schema written as JSON; a tool with a larger one is left out. */
  schemaChars: 32_000,
  /** Bytes of one HTTP answer (plain JSON or an event stream); a larger one fails its request. */
  answerBytes: 32 * 1024 * 1024,
  /** Characters of a tool result the model reads and the conversation keeps. */
  resultChars: 50_000,
  /** Characters of an error a server sends back. */
  errorChars: 2000,
} as const;
