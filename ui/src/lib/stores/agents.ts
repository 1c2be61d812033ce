// Agents of the current run and their tool calls.
//
// A daemon may report thousands of agents, and each of its events must cost the same however
// many there are. So the records live in one book that keeps what the events look up (by key, by
// reported id, the running ones, the counts, the tree) as they change, and the stores get a copy
// once per delivery: the shell hands a frame's events over in one go.
import { writable, type Readable, type Writable } from 'svelte/store';

export type AgentType = 'main' | 'explore' | 'plan' | 'bash' | 'code' | 'test' | 'review';
export type AgentStatus = 'active' | 'stopped' | 'waiting' | 'idle';

export interface ToolCallRecord {
  /** As the daemon reported it; it may repeat from one answer to the next. */
  id: string;
  agentId: string;
  tool: string;
  args: unknown;
  /** "ended": its agent stopped before the tool's end was reported, so it has no result. */
  status: 'running' | 'completed' | 'failed' | 'ended';
  startedAt: Date;
  completedAt?: Date;
  result?: unknown;
  /** Unique to this record (lists are keyed by it, as ids may repeat). */
  key: string;
}

export interface AgentRecord {
  /** As the daemon reported it: its main agent, for one, comes back under the same id. */
  id: string;
  type: AgentType;
  status: AgentStatus;
  task: string;
  startedAt: Date;
  toolCalls: ToolCallRecord[];
  parentAgentId?: string;
  depth: number;
  model?: string;
  /** When the status became "stopped": the run time ends there. */
  stoppedAt?: Date;
  /** Unique to this record (lists, the selection and the collapsed nodes go by it). */
  key: string;
}

export interface AgentNode {
  agent: AgentRecord;
  children: AgentNode[];
}

export interface AgentCount {
  total: number;
  active: number;
  waiting: number;
  idle: number;
  mainAgents: number;
  subAgents: number;
}

/** Records found by their key or their reported id. */
export interface AgentLookup {
  byKey(key: string | null): AgentRecord | undefined;
  /** The first record of that id, in start order. */
  firstWithId(id: string): AgentRecord | undefined;
  /** The record a sub-agent belongs to: see `AgentBook`. */
  parentOf(child: AgentRecord): AgentRecord | undefined;
}

const ROOT = '';

/**
 * The records in start order, with their tree and counts. A record is replaced (never changed in
 * place) whenever it changes, and so are the tree's nodes from it up to its root, so that views
 * redraw just that path; unchanged nodes keep their identity.
 *
 * Ids repeat from one answer to the next, so a sub-agent's parent is the newest record of that id
 * started before it (the one running then), else the first one after it.
 */
export class AgentBook implements AgentLookup {
  readonly records: AgentRecord[] = [];
  readonly roots: AgentNode[] = [];
  readonly count: AgentCount = { total: 0, active: 0, waiting: 0, idle: 0, mainAgents: 0, subAgents: 0 };
  // One map per kind of key, each entry holding all that is kept of it: a map that grows past a
  // size is copied whole, and one copy per delivery is all a page can afford.
  private readonly entries = new Map<string, KeyEntry>();
  private readonly byId = new Map<string, IdEntry>();
  // Keys of the records not stopped, in start order.
  private readonly running = new Set<string>();

  constructor(records: AgentRecord[] = []) {
    for (const r of records) this.add(r);
  }

  add(record: AgentRecord): void {
    const parentId = record.parentAgentId;
    const parent = parentId === undefined ? undefined : this.byId.get(parentId)?.newest;
    this.entries.set(record.key, { at: this.records.length, node: { agent: record, children: [] } });
    this.records.push(record);
    this.tally(record, 1);
    const ofId = this.byId.get(record.id);
    if (ofId) {
      // Sub-agents may have named this id before any record had it.
      ofId.first ??= record;
      ofId.newest = record;
    } else this.byId.set(record.id, { first: record, newest: record, running: [], orphans: [] });
    if (record.status !== 'stopped') this.setRunning(record, true);

    if (parentId === undefined) this.attach(record.key, ROOT);
    else if (parent) this.attach(record.key, parent.key);
    else {
      const awaited = this.byId.get(parentId);
      if (awaited) awaited.orphans.push(record.key);
      else this.byId.set(parentId, { running: [], orphans: [record.key] });
    }
    // Sub-agents that started before any record of this id belong to this one, the first after them.
    const own = this.byId.get(record.id)!;
    if (own.orphans.length) {
      for (const key of own.orphans.splice(0)) if (key !== record.key) this.attach(key, record.key);
    }
  }

  /** Puts `next` in the place of the record with its key. */
  replace(next: AgentRecord): void {
    const entry = this.entries.get(next.key);
    if (!entry) return;
    const old = this.records[entry.at];
    this.records[entry.at] = next;
    this.tally(old, -1);
    this.tally(next, 1);
    const ofId = this.byId.get(next.id)!;
    if (ofId.first === old) ofId.first = next;
    if (ofId.newest === old) ofId.newest = next;
    if ((old.status === 'stopped') !== (next.status === 'stopped')) this.setRunning(next, next.status !== 'stopped');
    this.renew(next.key, next);
  }

  byKey(key: string | null): AgentRecord | undefined {
    const entry = key === null ? undefined : this.entries.get(key);
    return entry && this.records[entry.at];
  }

  firstWithId(id: string): AgentRecord | undefined {
    return this.byId.get(id)?.first;
  }

  newestWithId(id: string): AgentRecord | undefined {
    return this.byId.get(id)?.newest;
  }

  parentOf(child: AgentRecord): AgentRecord | undefined {
    const key = this.entries.get(child.key)?.parent;
    return key ? this.byKey(key) : undefined;
  }

  /** The records not stopped, in start order: all of them, or those reported under `id`. */
  notStopped(id?: string): AgentRecord[] {
    const keys = id === undefined ? this.running : (this.byId.get(id)?.running ?? []);
    return [...keys].map((k) => this.byKey(k)!);
  }

  /** The first record in start order that is "active". */
  firstActive(): AgentRecord | undefined {
    if (this.count.active === 0) return undefined;
    for (const key of this.running) {
      const r = this.byKey(key)!;
      if (r.status === 'active') return r;
    }
    return undefined;
  }

  private attach(key: string, parent: string): void {
    // A record that would hang below itself (it names one of its own descendants) stays out.
    for (let up = parent; up !== ROOT; up = this.entries.get(up)!.parent ?? ROOT) if (up === key) return;
    const siblings = parent === ROOT ? this.roots : this.entries.get(parent)!.node.children;
    const entry = this.entries.get(key)!;
    entry.parent = parent;
    entry.slot = siblings.length;
    siblings.push(entry.node);
    if (parent !== ROOT) this.renew(parent);
  }

  /** New node objects from `key` up to its root; `agent` for the first one. */
  private renew(key: string, agent?: AgentRecord): void {
    for (let k = key; k !== ROOT;) {
      const entry = this.entries.get(k)!;
      const fresh: AgentNode = { agent: k === key && agent ? agent : entry.node.agent, children: entry.node.children };
      entry.node = fresh;
      const parent = entry.parent;
      if (parent === undefined) return; // waits for its parent: in no tree yet
      const siblings = parent === ROOT ? this.roots : this.entries.get(parent)!.node.children;
      siblings[entry.slot!] = fresh;
      k = parent;
    }
  }

  private tally(r: AgentRecord, by: 1 | -1): void {
    this.count.total += by;
    if (r.status !== 'stopped') this.count[r.status] += by;
    if (r.parentAgentId) this.count.subAgents += by;
    else this.count.mainAgents += by;
  }

  private setRunning(r: AgentRecord, on: boolean): void {
    const keys = this.byId.get(r.id)!.running;
    if (on) {
      this.running.add(r.key);
      keys.push(r.key);
    } else {
      this.running.delete(r.key);
      const at = keys.indexOf(r.key);
      if (at >= 0) keys.splice(at, 1);
    }
  }
}

/** What the book keeps of a record, by its key. */
interface KeyEntry {
  /** Its position in `records`. */
  at: number;
  /** Its node's current object. */
  node: AgentNode;
  /** Its parent's key, ROOT for a root; none while it waits for its parent. */
  parent?: string;
  /** Its position among its parent's children. */
  slot?: number;
}

/** What the book keeps of a reported id. */
interface IdEntry {
  /** The first and the newest record of the id; none while only sub-agents wait for it. */
  first?: AgentRecord;
  newest?: AgentRecord;
  /** Keys of its records not stopped, in start order (one, as a rule). */
  running: string[];
  /** Sub-agents that started while no record had this id, as their parent's. */
  orphans: string[];
}

/** The tree of `list`, as the agent view shows it (roots: the records without a parent). */
export function buildAgentTree(list: AgentRecord[]): AgentNode[] {
  return new AgentBook(list).roots;
}

// ---- the stores -----------------------------------------------------------------------------

let book = new AgentBook();
let calls: ToolCallRecord[] = [];
let callAt = new Map<string, number>(); // key → position in `calls`
const callOwner = new Map<string, string>(); // a call's key → its agent's key

// The whole lists are copied for their subscribers only: the views take the tree, the counts and
// the newest calls, which cost the same however long the run is.
let agentsWatched = 0;
let callsWatched = 0;
const shownAgents = writable<AgentRecord[]>([], (set) => {
  agentsWatched++;
  set(book.records.slice());
  return () => agentsWatched--;
});
const shownCalls = writable<ToolCallRecord[]>([], (set) => {
  callsWatched++;
  set(calls.slice());
  return () => callsWatched--;
});
const shownRecentCalls = writable<ToolCallRecord[]>([]);
const shownTree = writable<AgentNode[]>([]);
const shownCount = writable<AgentCount>({ ...book.count });
const shownLookup = writable<AgentLookup>(book);

/** How many of the newest tool calls the activity list shows. */
const RECENT_CALLS = 50;

let publishQueued = false;

function publish(): void {
  publishQueued = false;
  if (agentsWatched) shownAgents.set(book.records.slice());
  if (callsWatched) shownCalls.set(calls.slice());
  shownRecentCalls.set(calls.slice(-RECENT_CALLS).reverse());
  shownTree.set(book.roots.slice());
  shownCount.set({ ...book.count });
  shownLookup.set(book);
}

/** The stores take the book's state after the current delivery. */
function changed(): void {
  if (publishQueued) return;
  publishQueued = true;
  queueMicrotask(publish);
}

/** Agent records of the run, in start order. Setting it starts the book anew from the list. */
export const agents: Writable<AgentRecord[]> = {
  subscribe: shownAgents.subscribe,
  set(list) {
    book = new AgentBook(list);
    callOwner.clear();
    for (const a of list) for (const c of a.toolCalls) callOwner.set(c.key, a.key);
    publish();
  },
  update(change) {
    agents.set(change(book.records.slice()));
  }
};

/** Every tool call of the run; other modules see it through `recentToolCalls` and the agents' lists. */
export const toolCalls: Writable<ToolCallRecord[]> = {
  subscribe: shownCalls.subscribe,
  set(list) {
    calls = list.slice();
    callAt = new Map(calls.map((c, i) => [c.key, i]));
    publish();
  },
  update(change) {
    toolCalls.set(change(calls.slice()));
  }
};

export const agentTree: Readable<AgentNode[]> = { subscribe: shownTree.subscribe };
export const agentCount: Readable<AgentCount> = { subscribe: shownCount.subscribe };
export const agentLookup: Readable<AgentLookup> = { subscribe: shownLookup.subscribe };

/** The `key` of the record selected in the agent view. */
export const selectedAgentId = writable<string | null>(null);

/** The newest tool calls, newest first. */
export const recentToolCalls: Readable<ToolCallRecord[]> = { subscribe: shownRecentCalls.subscribe };

// ---- changes, for the event wiring ----------------------------------------------------------

export function startAgent(record: AgentRecord): void {
  book.add(record);
  changed();
}

/** The newest record of a reported id. */
export function newestAgent(id: string): AgentRecord | undefined {
  return book.newestWithId(id);
}

/** The agent that owns a tool call started now: the first one "active". */
export function activeAgent(): AgentRecord | undefined {
  return book.firstActive();
}

export function anyAgentActive(): boolean {
  return book.count.active > 0;
}

/**
 * Stops the records reported under `id` (every record without one). A tool call still running
 * under a stopped record has ended without its result: nothing runs once its agent has stopped.
 */
export function stopAgents(id?: string): void {
  const now = new Date();
  for (const a of book.notStopped(id)) {
    const toolCalls = a.toolCalls.some((c) => c.status === 'running')
      ? a.toolCalls.map((c) =>
          c.status === 'running' ? replaceCall(c, { ...c, status: 'ended', completedAt: now }) : c
        )
      : a.toolCalls;
    book.replace({ ...a, status: 'stopped', stoppedAt: now, toolCalls });
  }
  changed();
}

export function addToolCall(owner: AgentRecord, call: ToolCallRecord): void {
  const current = book.byKey(owner.key) ?? owner;
  book.replace({ ...current, toolCalls: [...current.toolCalls, call] });
  callOwner.set(call.key, owner.key);
  callAt.set(call.key, calls.length);
  calls.push(call);
  changed();
}

/** The tool calls of the run, as they are now. */
export function currentToolCalls(): readonly ToolCallRecord[] {
  return calls;
}

/** Puts `done` in the place of `old`, in the run's list and in its agent's. */
export function finishToolCall(old: ToolCallRecord, done: ToolCallRecord): void {
  replaceCall(old, done);
  const owner = book.byKey(callOwner.get(old.key) ?? null);
  if (owner) book.replace({ ...owner, toolCalls: owner.toolCalls.map((c) => (c === old ? done : c)) });
  changed();
}

function replaceCall(old: ToolCallRecord, next: ToolCallRecord): ToolCallRecord {
  const at = callAt.get(old.key);
  if (at !== undefined && calls[at] === old) calls[at] = next;
  return next;
}

const TYPE_MAP: Record<string, AgentType> = {
  main: 'main',
  'Main Agent': 'main',
  Main: 'main',
  explore: 'explore',
  Explore: 'explore',
  'general-purpose': 'explore',
  plan: 'plan',
  Plan: 'plan',
  bash: 'bash',
  Bash: 'bash',
  code: 'code',
  Code: 'code',
  implement: 'code',
  test: 'test',
  Test: 'test',
  review: 'review',
  Review: 'review'
};

/** The UI type of a reported agent type; `missing` stands in when none was reported. */
export function mapAgentType(reported: unknown, missing: string): AgentType {
  const name = typeof reported === 'string' ? reported : missing;
  return Object.prototype.hasOwnProperty.call(TYPE_MAP, name) ? TYPE_MAP[name] : 'explore';
}
