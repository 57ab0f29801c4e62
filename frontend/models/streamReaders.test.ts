import { describe, expect, it } from 'vitest';
import { readLines, readSse } from './streamReaders';

const enc = new TextEncoder();

function bodyOf(chunks: Uint8Array[]): { body: ReadableStream<Uint8Array>; cancelled: () => boolean } {
  let cancelled = false;
  let i = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (i < chunks.length) controller.enqueue(chunks[i++]!);
      else controller.close();
    },
    cancel() {
      cancelled = true;
    },
  });
  return { body, cancelled: () => cancelled };
}

async function collect(gen: AsyncIterable<string>): Promise<string[]> {
  const out: string[] = [];
  for await (const x of gen) out.push(x);
  return out;
}

describe('readSse', () => {
  it('yields event data, skipping comments and event names, joining data lines', async () => {
    const text =
      ': keep-alive\nevent: message\nid: 7\ndata: {"a":1}\n\nretry: 10\ndata:two\ndata:  lines\n\n\n\ndata: [DONE]\n\n';
    const { body } = bodyOf([enc.encode(text)]);
    expect(await collect(readSse(body))).toEqual(['{"a":1}', 'two\n lines', '[DONE]']);
  });

  it('takes carriage returns off and yields a last event without a blank line after it', async () => {
    const { body } = bodyOf([enc.encode('data: x\r\n\r\ndata:  last  ')]);
    expect(await collect(readSse(body))).toEqual(['x', 'last']);
  });

  it('gives the same events for every split of the bytes, multi-byte characters included', async () => {
    const bytes = enc.encode('data: {"t":"é🤔ü"}\r\n\r\n: c\ndata: a\ndata: ß\n\ndata: fin ✓');
    const whole = await collect(readSse(bodyOf([bytes]).body));
    expect(whole).toEqual(['{"t":"é🤔ü"}', 'a\nß', 'fin ✓']);
    for (let i = 0; i <= bytes.length; i++) {
      for (const j of [i, Math.min(bytes.length, i + 1), Math.min(bytes.length, i + 3)]) {
        const parts = [bytes.slice(0, i), bytes.slice(i, j), bytes.slice(j)];
        expect(await collect(readSse(bodyOf(parts).body)), `split ${i}/${j}`).toEqual(whole);
      }
    }
  });

  it('ends lines at CR LF, LF or a lone CR, for every split of the bytes', async () => {
    const bytes = enc.encode('data: a\r\ndata: b\r\n\r\ndata: c\rdata: d\r\rdata: e\n\r: note\r\ndata: f\r\n\ndata: g\r');
    const whole = await collect(readSse(bodyOf([bytes]).body));
    expect(whole).toEqual(['a\nb', 'c\nd', 'e', 'f', 'g']);
    for (let i = 0; i <= bytes.length; i++) {
      for (const j of [i, Math.min(bytes.length, i + 1), Math.min(bytes.length, i + 2)]) {
        const parts = [bytes.slice(0, i), bytes.slice(i, j), bytes.slice(j)];
        expect(await collect(readSse(bodyOf(parts).body)), `split ${i}/${j}`).toEqual(whole);
      }
    }
  });

  it('cancels the body and throws an abort when the signal fires mid-stream', async () => {
    const controller = new AbortController();
    let cancelled = false;
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        c.enqueue(enc.encode('data: one\n\n'));
      },
      cancel() {
        cancelled = true;
      },
    });
    const seen: string[] = [];
    const run = (async () => {
      for await (const data of readSse(body, controller.signal)) {
        seen.push(data);
        setTimeout(() => controller.abort(), 5);
      }
    })();
    await expect(run).rejects.toMatchObject({ name: 'AbortError' });
    expect(seen).toEqual(['one']);
    expect(cancelled).toBe(true);
  });

  it('cancels the body when the consumer stops early', async () => {
    const { body, cancelled } = bodyOf([enc.encode('data: 1\n\ndata: 2\n\n'), enc.encode('data: 3\n\n')]);
    for await (const data of readSse(body)) {
      expect(data).toBe('1');
      break;
    }
    expect(cancelled()).toBe(true);
  });

  it('throws an abort at once on an aborted signal', async () => {
    const { body } = bodyOf([enc.encode('data: 1\n\n')]);
    await expect(collect(readSse(body, AbortSignal.abort()))).rejects.toMatchObject({ name: 'AbortError' });
  });
});

describe('readLines', () => {
  it('yields non-empty trimmed lines and the trimmed rest', async () => {
    const bytes = enc.encode('{"a":1}\r\n\n   \n  {"b":"ö"}  \n{"c":3}  ');
    const whole = await collect(readLines(bodyOf([bytes]).body));
    expect(whole).toEqual(['{"a":1}', '{"b":"ö"}', '{"c":3}']);
    for (let i = 0; i <= bytes.length; i++) {
      expect(await collect(readLines(bodyOf([bytes.slice(0, i), bytes.slice(i)]).body))).toEqual(whole);
    }
  });

  it('splits lines ended by a lone carriage return', async () => {
    const bytes = enc.encode('{"a":1}\r{"b":2}\r\r{"c":3}\r');
    for (let i = 0; i <= bytes.length; i++) {
      expect(await collect(readLines(bodyOf([bytes.slice(0, i), bytes.slice(i)]).body)), `split ${i}`).toEqual(['{"a":1}', '{"b":2}', '{"c":3}']);
    }
  });
});
