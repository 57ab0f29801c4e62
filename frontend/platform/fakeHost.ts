// An in-memory HostBridge for unit tests: records calls, answers from handlers, and
// lets a test emit host events.
import type { HostBridge } from './host';

export interface Call {
  command: string;
  args: Record<string, unknown> | undefined;
}

export class FakeHost implements HostBridge {
  calls: Call[] = [];
  listeners = new Map<string, Set<(payload: unknown) => void>>();
  handlers: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {};

  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
    this.calls.push({ command, args });
    const handler = this.handlers[command];
    if (!handler) return Promise.reject(`commande inconnue : ${command}`);
    try {
      return Promise.resolve(handler(args) as T);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen<P>(event: string, handler: (payload: P) => void) {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const entry = handler as (payload: unknown) => void;
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  emit(event: string, payload: unknown) {
    for (const fn of [...(this.listeners.get(event) ?? [])]) fn(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
}
