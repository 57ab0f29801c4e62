// fetch() performed by the host: the head answers the `http.fetch` call, the body follows
// as `http-chunk` events and ends with `http-end`. The host enforces the URL scope.
import type { HostBridge } from './host';
import type { PlatformRequestInit } from './types';
import { base64ToBytes, bytesToBase64 } from './base64';
import { abortError, makeId } from './utils';

interface Head {
  status: number;
  statusText: string;
  headers: [string, string][];
}

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

async function bodyBytes(body: BodyInit | null | undefined, headers: Headers): Promise<Uint8Array | null> {
  if (body === null || body === undefined) return null;
  if (typeof body === 'string') {
    if (!headers.has('content-type')) headers.set('content-type', 'text/plain;charset=UTF-8');
    return new TextEncoder().encode(body);
  }
  if (body instanceof URLSearchParams) {
    if (!headers.has('content-type')) headers.set('content-type', 'application/x-www-form-urlencoded;charset=UTF-8');
    return new TextEncoder().encode(body.toString());
  }
  if (body instanceof Blob) {
    if (!headers.has('content-type') && body.type) headers.set('content-type', body.type);
    return new Uint8Array(await body.arrayBuffer());
  }
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  throw new TypeError('Corps de requête non pris en charge par le client HTTP du bureau');
}

export function makeHostFetch(host: HostBridge) {
  return async function hostFetch(input: string | URL, init: PlatformRequestInit = {}): Promise<Response> {
    const signal = init.signal ?? undefined;
    if (signal?.aborted) throw abortError();
    const url = String(input);
    const headers = new Headers(init.headers);
    const bytes = await bodyBytes(init.body, headers);
    const headerMap: Record<string, string> = {};
    headers.forEach((value, name) => {
      headerMap[name] = value;
    });

    const requestId = makeId('http_');
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    let finished = false;
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        controller = c;
      },
      cancel() {
        stop();
        void host.invoke('http.cancel', { requestId }).catch(() => {});
      },
    });
    // Subscribed before the call, so no chunk can be missed.
    const offChunk = host.listen<{ requestId: string; data: string }>('http-chunk', (p) => {
      if (p.requestId === requestId && !finished) controller.enqueue(base64ToBytes(p.data));
    });
    const offEnd = host.listen<{ requestId: string; error?: string }>('http-end', (p) => {
      if (p.requestId !== requestId || finished) return;
      stop();
      if (p.error) controller.error(new TypeError(p.error));
      else controller.close();
    });
    function stop() {
      finished = true;
      offChunk();
      offEnd();
      signal?.removeEventListener('abort', onAbort);
    }
    let rejectHead: ((e: unknown) => void) | undefined;
    function onAbort() {
      if (finished) return;
      stop();
      void host.invoke('http.cancel', { requestId }).catch(() => {});
      try {
        controller.error(abortError());
      } catch {
        // the stream was already closed
      }
      rejectHead?.(abortError());
    }
    signal?.addEventListener('abort', onAbort, { once: true });

    const head = await new Promise<Head>((resolve, reject) => {
      rejectHead = reject;
      host
        .invoke<Head>('http.fetch', {
          requestId,
          url,
          method: init.method ?? 'GET',
          headers: headerMap,
          body: bytes ? bytesToBase64(bytes) : null,
          secretHeaders: init.secretHeaders ?? [],
        })
        .then(resolve, (error: unknown) => {
          stop();
          reject(new TypeError(typeof error === 'string' ? error : String(error)));
        });
    });
    return new Response(NULL_BODY_STATUS.has(head.status) ? null : body, {
      status: head.status,
      statusText: head.statusText,
      headers: head.headers,
    });
  };
}
