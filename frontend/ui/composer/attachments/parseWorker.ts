// The parse worker: one file's heavy work, away from the page's thread.
import { runJob, type Job } from './jobs';

self.onmessage = async (event: MessageEvent<Job>) => {
  try {
    self.postMessage(await runJob(event.data));
  } catch (error) {
    self.postMessage({ ok: false, message: '{name} : lecture impossible ({message}).', values: { message: error instanceof Error ? error.message : String(error) } });
  }
};
