// Agent view: the "only active" filter of the tree, its stored switch, runtimes and labels.
import type { AgentNode } from '$lib/stores';
import { ignoreFailure } from '$lib/utils/ignore';

export const FILTER_KEY = 'agentFilter_onlyActive';

// A tree node keeps its object while nothing below it changes, so its filtered form is kept too:
// filtering again after a change builds only the changed paths anew.
const filtered = new WeakMap<AgentNode, AgentNode | null>();

/** Keeps a node when its agent is active or a child is kept; kept nodes hold only kept children. */
export function filterActive(nodes: AgentNode[]): AgentNode[] {
  const out: AgentNode[] = [];
  for (const n of nodes) {
    let kept = filtered.get(n);
    if (kept === undefined) {
      const children = filterActive(n.children);
      kept = n.agent.status === 'active' || children.length ? { agent: n.agent, children } : null;
      filtered.set(n, kept);
    }
    if (kept) out.push(kept);
  }
  return out;
}

/** One line of the agent view: a node, at its level in the tree (0 for a main agent). */
export interface TreeRow {
  node: AgentNode;
  level: number;
}

// A node is renewed whenever anything below it changes, so the rows of its subtree are kept with
// it (for one collapsed set): taking the list again copies the kept rows of unchanged subtrees
// and builds rows only on the changed paths, and an unchanged line keeps its row object, which
// the list then need not draw again. Each kept level holds every row below it once more, so only
// the upper levels are kept; a deeper subtree is walked each time.
const KEPT_LEVELS = 8;
type KeptRows = WeakMap<AgentNode, { level: number; rows: TreeRow[] }>;
const keptRows = new WeakMap<Set<string>, KeptRows>();

/** The nodes as the view lists them: each followed by its children, unless its key is collapsed. */
export function treeRows(nodes: AgentNode[], collapsed: Set<string>): TreeRow[] {
  let kept = keptRows.get(collapsed);
  if (!kept) keptRows.set(collapsed, (kept = new WeakMap()));
  const out: TreeRow[] = [];
  for (const node of nodes) appendRows(out, node, 0, collapsed, kept);
  return out;
}

function appendRows(out: TreeRow[], node: AgentNode, level: number, collapsed: Set<string>, kept: KeptRows): void {
  if (level >= KEPT_LEVELS) {
    walkRows(out, node, level, collapsed, kept);
    return;
  }
  let subtree = kept.get(node);
  if (subtree?.level !== level) kept.set(node, (subtree = { level, rows: walkRows([], node, level, collapsed, kept) }));
  for (const row of subtree.rows) out.push(row);
}

/** Appends the node's row to `out`, then those of its children unless it is collapsed. */
function walkRows(out: TreeRow[], node: AgentNode, level: number, collapsed: Set<string>, kept: KeptRows): TreeRow[] {
  out.push({ node, level });
  if (!collapsed.has(node.agent.key))
    for (const child of node.children) appendRows(out, child, level + 1, collapsed, kept);
  return out;
}

export function readOnlyActive(storage: Pick<Storage, 'getItem'>): boolean {
  try {
    return storage.getItem(FILTER_KEY) === 'true';
  } catch (e) {
    ignoreFailure('Agent-Filter nicht lesbar, alle werden gezeigt:', e);
    return false;
  }
}

export function writeOnlyActive(storage: Pick<Storage, 'setItem'>, on: boolean): void {
  try {
    storage.setItem(FILTER_KEY, on ? 'true' : 'false');
  } catch (e) {
    ignoreFailure('Agent-Filter nicht gespeichert, gilt nur für diese Ansicht:', e);
  }
}

export function formatRuntime(startedAt: Date, now: Date): string {
  const s = Math.max(0, Math.floor((now.getTime() - startedAt.getTime()) / 1000));
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

const own = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

const STATUS_ICONS: Record<string, string> = { active: '🟢', waiting: '🟡', idle: '⚪', stopped: '🔴' };
const TYPES: Record<string, [string, string]> = {
  main: ['🤖', 'Main Agent'],
  explore: ['🔍', 'Explore'],
  plan: ['📋', 'Plan'],
  bash: ['💻', 'Bash'],
  code: ['✏️', 'Code'],
  test: ['🧪', 'Test'],
  review: ['👀', 'Review']
};
const MODE_BADGES: Record<string, [string, string]> = {
  handlanger: ['👷 Handlanger-Auftrag', '#f59e0b'],
  experten: ['🎓 Experten-Auftrag', '#a855f7'],
  auto: ['🤖 Auto', '#06b6d4']
};

export const statusIcon = (s: string) => (own(STATUS_ICONS, s) ? STATUS_ICONS[s] : '');
export const typeIcon = (t: string) => (own(TYPES, t) ? TYPES[t][0] : '');
export const typeLabel = (t: string) => (own(TYPES, t) ? TYPES[t][1] : '');
export function modeBadge(mode: string): { text: string; colour: string } | null {
  return own(MODE_BADGES, mode) ? { text: MODE_BADGES[mode][0], colour: MODE_BADGES[mode][1] } : null;
}
