// Memory of a process and all its descendants, from /proc/*/smaps_rollup.
import { readFileSync } from 'node:fs';
import { processTree } from '../e2e/support/process';

export interface ProcessMemory {
  pid: number;
  name: string;
  rssMb: number;
  pssMb: number;
}

const mb = (kb: number) => Math.round(kb / 102.4) / 10;

/** Every process of the tree rooted at `root`, root first. */
export function processMemory(root: number): ProcessMemory[] {
  const out: ProcessMemory[] = [];
  for (const pid of processTree(root)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const rss = Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      const pss = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      out.push({ pid, name, rssMb: mb(rss), pssMb: mb(pss) });
    } catch {
      // gone
    }
  }
  return out;
}

/** The whole tree's totals. */
export function treeMemory(root: number): { rssMb: number; pssMb: number; processes: number } {
  const tree = processMemory(root);
  const sum = (f: (p: ProcessMemory) => number) => Math.round(tree.reduce((s, p) => s + f(p), 0) * 10) / 10;
  return { rssMb: sum((p) => p.rssMb), pssMb: sum((p) => p.pssMb), processes: tree.length };
}
