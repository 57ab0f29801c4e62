// A connection that stays silent would hold a run until the user stops it. An attempt waits for
// the provider's first byte, and then for each next one, at most so long; past that it is aborted
// and fails like any network failure, so the router moves on. Only time spent waiting for the
// provider counts: a reader busy with what already came does not run the clock.
import { abortError } from '../platform/utils';
import { ProviderError } from './errors';

export interface InactivityLimits {
  /** From sending the request to the first byte of the answer's body. */
  firstByteMs: number;
  /** Between two reads of the body. */
  idleMs: number;
}

export class InactivityWatch {
  /** Aborts when the parent signal does, or when the provider stalls. */
  readonly signal: AbortSignal;
  /** The limit that ran out, once the provider stalled. */
  stalledAfterMs: number | null = null;

  /** What an attempt fails with once the provider stalled (and the caller did not abort), else null. */
  stallError(): ProviderError | null {
    if (this.stalledAfterMs === null || this.parent?.aborted) return null;
    return new ProviderError(`Réseau : aucune donnée du fournisseur depuis ${Math.round(this.stalledAfterMs / 1000)} s`, 'network');
  }
  private readonly controller = new AbortController();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private received = false;
  private readonly onParentAbort = () => this.controller.abort(abortError());

  constructor(
    private readonly limits: InactivityLimits | null,
    private readonly parent?: AbortSignal,
  ) {
    this.signal = this.controller.signal;
    if (parent?.aborted) this.controller.abort(abortError());
    else parent?.addEventListener('abort', this.onParentAbort, { once: true });
  }

  /** Now waiting for the provider: the clock runs, unless it runs already. */
  waiting(): void {
    if (!this.limits || this.timer !== null || this.stalledAfterMs !== null) return;
    const ms = this.received ? this.limits.idleMs : this.limits.firstByteMs;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.stalledAfterMs = ms;
      this.controller.abort(abortError());
    }, ms);
  }

  /** Bytes came: the clock stops until the next wait. */
  arrived(): void {
    this.clear();
    this.received = true;
  }

  stop(): void {
    this.clear();
    this.parent?.removeEventListener('abort', this.onParentAbort);
  }

  /** The body, read under the watch: the clock runs while a read waits for the provider. */
  watch(body: ReadableStream<Uint8Array>): ReadableStream<Uint8Array> {
    const reader = body.getReader();
    return new ReadableStream<Uint8Array>(
      {
        pull: async (controller) => {
          this.waiting();
          const { done, value } = await reader.read();
          this.arrived();
          try {
            if (done) controller.close();
            else controller.enqueue(value);
          } catch {
            // cancelled while the read was pending
          }
        },
        cancel: (reason) => reader.cancel(reason),
      },
      // pull only when the reader asks: nothing is read, and no clock runs, ahead of demand
      { highWaterMark: 0 },
    );
  }

  private clear(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
