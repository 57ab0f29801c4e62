import { describe, expect, it, vi } from 'vitest';
import {
  freshFor, loadOnce,
  baseName, errorText, estimateTokens, fileExtension, formatAgo, formatCount, formatDuration,
  isAbortError, languageForPath, makeId, maskKey, relativeToRoot, sleep, truncate, downloadText,
} from './utils';

describe('makeId', () => {
  it('starts with its prefix and differs within one millisecond', () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    try {
      const ids = new Set(Array.from({ length: 200 }, () => makeId('run_')));
      expect(ids.size).toBe(200);
      for (const id of ids) expect(id.startsWith(`run_${(1_700_000_000_000).toString(36)}`)).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
  it('has no prefix by default', () => {
    expect(makeId()).toMatch(/^[0-9a-z]+$/);
  });
});

describe('sleep and isAbortError', () => {
  it('resolves after the delay', async () => {
    vi.useFakeTimers();
    try {
      let done = false;
      const p = sleep(500).then(() => (done = true));
      await vi.advanceTimersByTimeAsync(499);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await p;
      expect(done).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
  it('rejects at once on an aborted signal and when the signal aborts during the wait', async () => {
    const aborted = AbortSignal.abort();
    await expect(sleep(10, aborted)).rejects.toMatchObject({ name: 'AbortError', message: 'Aborted' });
    const controller = new AbortController();
    const p = sleep(60_000, controller.signal);
    controller.abort();
    const error = await p.catch((e: unknown) => e);
    expect(isAbortError(error)).toBe(true);
    expect(error).toBeInstanceOf(DOMException);
  });
  it.each([
    [new DOMException('x', 'AbortError'), true],
    [{ name: 'AbortError' }, true],
    [new Error('AbortError'), false],
    ['AbortError', false],
    [null, false],
  ])('isAbortError(%s) is %s', (value, expected) => {
    expect(isAbortError(value)).toBe(expected);
  });
});

describe('errorText', () => {
  const circular: Record<string, unknown> = {};
  circular.self = circular;
  it.each([
    [new Error('boom'), 'boom'],
    ['plain', 'plain'],
    [{ code: 4 }, '{"code":4}'],
    [42, '42'],
    [circular, '[object Object]'],
    [undefined, 'undefined'],
  ])('errorText(%s) = %s', (value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});

describe('estimateTokens', () => {
  it.each([
    ['', 0],
    [null, 0],
    ['a'.repeat(37), 10],
    ['a'.repeat(100), 28],
    ['a', 1],
  ])('%s → %i', (text, expected) => {
    expect(estimateTokens(text)).toBe(expected);
  });
});

describe('formatters', () => {
  it.each([
    [999, '999'], [999.4, '999'], [1500, '1.5k'], [1250, '1.3k'], [12_500, '13k'], [128_000, '128k'],
    [1_234_567, '1.2M'], [1_500_000, '1.5M'], [12_000_000, '12M'], [0, '0'],
  ])('formatCount(%d) = %s', (n, expected) => expect(formatCount(n)).toBe(expected));

  it.each([
    [-5, '0 ms'], [0.4, '0 ms'], [999, '999 ms'], [2500, '2.5 s'], [42_000, '42 s'],
    [59_999, '60 s'], [61_000, '1 min 1 s'], [125_400, '2 min 5 s'],
  ])('formatDuration(%d) = %s', (ms, expected) => expect(formatDuration(ms)).toBe(expected));

  const now = Date.UTC(2026, 11, 13, 12, 0, 0);
  it.each([
    [now - 20_000, "à l'instant"],
    [now - 5 * 60_000, 'il y a 5 min'],
    [now - 3 * 3600_000, 'il y a 3 h'],
    [now - 2 * 86_400_000, 'il y a 2 j'],
  ])('formatAgo(%d)', (ts, expected) => expect(formatAgo(ts, now)).toBe(expected));

  it('formatAgo gives a short French date after a week', () => {
    expect(formatAgo(Date.UTC(2026, 10, 2, 12), now)).toMatch(/^2 nov\.?$/);
  });

  it.each([
    ['hello', 5, 'hello'], ['hello!', 5, 'hell…'], ['', 3, ''],
  ])('truncate(%s, %d) = %s', (text, max, expected) => expect(truncate(text, max)).toBe(expected));
});

describe('path helpers', () => {
  it.each([
    ['src/a.ts', 'a.ts'], ['C:\\proj\\b.rs', 'b.rs'], ['dir/', 'dir'], ['///', '///'], ['', ''],
  ])('baseName(%s) = %s', (p, expected) => expect(baseName(p)).toBe(expected));

  it.each([
    [null, 'x/y', 'x/y'],
    ['C:\\Proj', 'c:/proj/src/a.ts', 'src/a.ts'],
    ['C:\\Proj', 'C:/Proj', '.'],
    ['/home/u/p/', '/home/u/p/lib/x.c', 'lib/x.c'],
    ['/home/u/p', '/home/u/project/x.c', '/home/u/project/x.c'],
  ])('relativeToRoot(%s, %s) = %s', (root, p, expected) => expect(relativeToRoot(root, p)).toBe(expected));

  it.each([
    ['.gitignore', ''], ['a/b.TS', 'ts'], ['archive.tar.gz', 'gz'], ['noext', ''], ['dir.d/file', ''],
  ])('fileExtension(%s) = %s', (p, expected) => expect(fileExtension(p)).toBe(expected));

  it.each([
    ['Dockerfile', 'docker'], ['src/DOCKERFILE', 'docker'], ['x.dockerfile', 'docker'], ['a.tsx', 'tsx'],
    ['m.mjs', 'javascript'], ['s.zsh', 'bash'], ['i.svg', 'xml'], ['h.hpp', 'cpp'], ['q.unknown', 'text'],
    ['README', 'text'],
  ])('languageForPath(%s) = %s', (p, expected) => expect(languageForPath(p)).toBe(expected));
});

describe('maskKey', () => {
  it.each([
    ['12345678', '••••'], ['', '••••'], ['sk-abcdefghij1234', 'sk-a••••1234'],
  ])('maskKey(%s) = %s', (k, expected) => expect(maskKey(k)).toBe(expected));
});

describe('downloadText', () => {
  it('clicks a link named after the file and revokes its URL a second later', () => {
    vi.useFakeTimers();
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:x');
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const clicks: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this.download);
    });
    try {
      downloadText('notes.md', '# hi', 'text/markdown');
      expect(clicks).toEqual(['notes.md']);
      const blob = created.mock.calls[0]![0] as Blob;
      expect(blob.type).toBe('text/markdown');
      vi.advanceTimersByTime(999);
      expect(revoked).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(revoked).toHaveBeenCalledWith('blob:x');
    } finally {
      click.mockRestore();
      created.mockRestore();
      revoked.mockRestore();
      vi.useRealTimers();
    }
  });
});

describe('freshFor', () => {
  it('shares one answer while it is fresh, loads again after, and never keeps a failure', async () => {
    let clock = 0;
    let calls = 0;
    let fail = false;
    const get = freshFor(async () => {
      calls += 1;
      if (fail) throw new Error('no');
      return calls;
    }, 1000, () => clock);
    expect(await get()).toBe(1);
    clock = 999;
    expect(await get()).toBe(1);
    clock = 1000;
    expect(await get()).toBe(2);
    fail = true;
    clock = 5000;
    await expect(get()).rejects.toThrow('no');
    fail = false;
    expect(await get()).toBe(4);
  });
});

describe('loadOnce', () => {
  it('fetches once for every caller, tells its listeners when the value is there, and retries after a failure', async () => {
    let calls = 0;
    let fail = true;
    const once = loadOnce(async () => {
      calls += 1;
      if (fail) throw new Error('offline');
      return 'value';
    });
    const heard = vi.fn();
    const off = once.subscribe(heard);
    await expect(once.load()).rejects.toThrow('offline');
    expect([once.get(), heard.mock.calls.length]).toEqual([undefined, 0]);
    fail = false;
    const [a, b] = await Promise.all([once.load(), once.load()]);
    expect([a, b, once.get(), calls, heard.mock.calls.length]).toEqual(['value', 'value', 'value', 2, 1]);
    off();
    expect(await once.load()).toBe('value');
    expect([calls, heard.mock.calls.length]).toEqual([2, 1]);
  });
});
