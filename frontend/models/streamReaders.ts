// Byte-stream readers for model answers: server-sent events (chat completions, MCP over HTTP)
// and newline-delimited JSON (the local server). Both decode UTF-8 incrementally, so a
// character split across chunks arrives whole, and both cancel the body when the signal aborts.
import { abortError } from '../platform/utils';

type Body = ReadableStream<Uint8Array>;

const LINE_END = /\r\n|\r|\n/g;

/**
 * The complete lines of each chunk of a body, one batch per read, then the unterminated rest as
 * the return value. A line ends with CR LF, LF or a lone CR; a CR that ends one read and an LF
 * that starts the next are one line end.
 */
async function* bodyLines(body: Body, signal: AbortSignal | undefined): AsyncGenerator<string[], string> {
  if (signal?.aborted) throw abortError();
  const reader = body.getReader();
  const onAbort = () => {
    reader.cancel().catch(() => {});
  };
  signal?.addEventListener('abort', onAbort, { once: true });
  const decoder = new TextDecoder('utf-8');
  let pending = '';
  // the last line ended with a CR: an LF right after it belongs to the same line end
  let afterCr = false;
  try {
    while (true) {
      const { done, value } = await reader.read();
      if (signal?.aborted) throw abortError();
      if (done) break;
      let text = decoder.decode(value, { stream: true });
      if (afterCr && text.length > 0) {
        if (text.charCodeAt(0) === 10) text = text.slice(1);
        afterCr = false;
      }
      pending += text;
      const batch: string[] = [];
      let start = 0;
      LINE_END.lastIndex = 0;
      for (let m = LINE_END.exec(pending); m !== null; m = LINE_END.exec(pending)) {
        batch.push(pending.slice(start, m.index));
        start = m.index + m[0].length;
      }
      if (batch.length === 0) continue;
      afterCr = start === pending.length && pending.charCodeAt(start - 1) === 13;
      pending = pending.slice(start);
      yield batch;
      if (signal?.aborted) throw abortError();
    }
    pending += decoder.decode();
    return pending;
  } finally {
    signal?.removeEventListener('abort', onAbort);
    // An early exit (abort, consumer stopped) leaves the body unread: cancel it so the
    // connection closes. After a normal end cancel is a no-op.
    await reader.cancel().catch(() => {});
    reader.releaseLock();
  }
}

/**
 * The data of the server-sent events, data lines joined by line feeds, in batches: every event
 * completed by one read of the body. Lets a busy reader handle a read's events without an
 * await between them.
 */
export async function* readSseBatches(body: Body, signal?: AbortSignal): AsyncGenerator<string[]> {
  let data: string[] = [];
  const batches = bodyLines(body, signal);
  try {
    while (true) {
      const next = await batches.next();
      if (next.done) {
        const last = next.value;
        if (last.startsWith('data:')) data.push(last.slice(5).trim());
        if (data.length > 0) yield [data.join('\n')];
        return;
      }
      const events: string[] = [];
      for (const line of next.value) {
        if (line.length === 0) {
          if (data.length > 0) {
            events.push(data.length === 1 ? data[0]! : data.join('\n'));
            data = [];
          }
        } else if (line.startsWith('data:')) {
          data.push(line.charCodeAt(5) === 32 ? line.slice(6) : line.slice(5));
        }
        // comments (":…"), event names, ids and retry hints are ignored
      }
      if (events.length > 0) {
        yield events;
        if (signal?.aborted) throw abortError();
      }
    }
  } finally {
    await batches.return('');
  }
}

/** The data of each server-sent event, data lines joined by line feeds. */
export async function* readSse(body: Body, signal?: AbortSignal): AsyncGenerator<string> {
  for await (const events of readSseBatches(body, signal)) {
    for (const event of events) {
      yield event;
      if (signal?.aborted) throw abortError();
    }
  }
}

/** Non-empty trimmed lines of a newline-delimited body. */
export async function* readLines(body: Body, signal?: AbortSignal): AsyncGenerator<string> {
  const batches = bodyLines(body, signal);
  try {
    while (true) {
      const next = await batches.next();
      if (next.done) {
        const last = next.value.trim();
        if (last) yield last;
        return;
      }
      for (const raw of next.value) {
        const line = raw.trim();
        if (line) {
          yield line;
          if (signal?.aborted) throw abortError();
        }
      }
    }
  } finally {
    await batches.return('');
  }
}
