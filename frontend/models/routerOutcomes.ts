// The requests behind the router event log: which got an answer, after how many fallbacks,
// and which failed. The dashboard and the sidebar count requests, not attempts.
import type { RouterEvent } from './streamTypes';

/** One request as the log tells it: answered, with the fallbacks it got over, or failed. */
export interface RequestOutcome {
  /** When it ended: its success, or its final failure. */
  ts: number;
  ok: boolean;
  /** The models it fell back from before the one that answered (0 for a failed request). */
  absorbed: number;
}

/**
 * The finished requests of the log, newest first. A fallback counts as absorbed only when its
 * request then got its answer from another model; a request that failed counts once, however
 * many of its attempts failed. Requests still running count nothing yet. Entries logged without
 * a request id cannot be grouped: a success counts as an answered request, an error as nothing.
 */
export function requestOutcomes(events: readonly RouterEvent[]): RequestOutcome[] {
  const byRequest = new Map<string, RouterEvent[]>();
  const outcomes: RequestOutcome[] = [];
  for (const e of events) {
    if (e.requestId === undefined) {
      if (e.kind === 'success') outcomes.push({ ts: e.ts, ok: true, absorbed: 0 });
      continue;
    }
    const list = byRequest.get(e.requestId);
    if (list) list.push(e);
    else byRequest.set(e.requestId, [e]);
  }
  for (const list of byRequest.values()) {
    const success = list.find((e) => e.kind === 'success');
    if (success) {
      const failed = new Set<string>();
      for (const e of list) {
        if (e.kind !== 'error' || (e.target.providerId === success.target.providerId && e.target.modelId === success.target.modelId)) continue;
        failed.add(`${e.target.providerId}\n${e.target.modelId}`);
      }
      outcomes.push({ ts: success.ts, ok: true, absorbed: failed.size });
      continue;
    }
    const final = list.find((e) => e.final);
    if (final) outcomes.push({ ts: final.ts, ok: false, absorbed: 0 });
  }
  return outcomes.sort((a, b) => b.ts - a.ts);
}
