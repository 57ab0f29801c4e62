// The header's artifact toggle: how many artifacts the Thread has, and what a press shows.
import type { Artifact } from '../../agent/types';
import type { RightTarget } from './layoutStore';

/** The artifact whose latest version is the newest. */
export function latestArtifact(artifacts: Readonly<Record<string, Artifact>>): Artifact | null {
  let best: Artifact | null = null;
  let bestAt = -Infinity;
  for (const artifact of Object.values(artifacts)) {
    const at = artifact.versions.at(-1)?.createdAt ?? -Infinity;
    if (!best || at >= bestAt) {
      best = artifact;
      bestAt = at;
    }
  }
  return best;
}

/** A press closes the panel while it shows an artifact, else opens the newest artifact. */
export function toggleTarget(artifacts: Readonly<Record<string, Artifact>>, right: RightTarget | null): RightTarget | null {
  if (right?.kind === 'artifact' && artifacts[right.id]) return null;
  const latest = latestArtifact(artifacts);
  return latest ? { kind: 'artifact', id: latest.id } : null;
}
