// The composer's own state beside the app's services: the drafts and the attachment pipeline.
import type { Services } from '../../app/services';
import { useServices } from '../../app/ServicesProvider';
import { browserPipeline } from './attachments/browserPipeline';
import type { PipelineDeps } from './attachments/processFile';
import { createDraftsStore, followComposerFill, type DraftsStore } from './drafts';

export interface ComposerKit {
  drafts: DraftsStore;
  pipeline: PipelineDeps;
}

const kits = new WeakMap<Services, ComposerKit>();

/** One kit per set of services (the app's, or a test's), made on first use. */
export function composerKit(services: Services, pipeline: () => PipelineDeps = browserPipeline): ComposerKit {
  let kit = kits.get(services);
  if (!kit) {
    const drafts = createDraftsStore();
    followComposerFill(drafts, services.layout);
    kit = { drafts, pipeline: pipeline() };
    kits.set(services, kit);
  }
  return kit;
}

export function useComposerKit(): ComposerKit {
  return composerKit(useServices());
}
