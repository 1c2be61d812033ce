// Agents of the current run and their tool calls.
import { derived, writable } from 'svelte/store';

export type AgentType = 'main' | 'explore' | 'plan' | 'bash' | 'code' | 'test' | 'review';
export type AgentStatus = 'active' | 'stopped' | 'waiting' | 'idle';

export interface ToolCallRecord {
  /** As the daemon reported it; it may repeat from one answer to the next. */
  id: string;
  agentId: string;
  tool: string;
  args: unknown;
  status: 'running' | 'completed' | 'failed';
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

export const agents = writable<AgentRecord[]>([]);
/** Every tool call of the run; other modules see it through `recentToolCalls` and the agents' lists. */
export const toolCalls = writable<ToolCallRecord[]>([]);
/** The `key` of the record selected in the agent view. */
export const selectedAgentId = writable<string | null>(null);

export const recentToolCalls = derived(toolCalls, (list) => list.slice(-50).reverse());

export const agentCount = derived(agents, (list): AgentCount => {
  const count = (s: AgentStatus) => list.filter((a) => a.status === s).length;
  const subAgents = list.filter((a) => a.parentAgentId).length;
  return {
    total: list.length,
    active: count('active'),
    waiting: count('waiting'),
    idle: count('idle'),
    mainAgents: list.length - subAgents,
    subAgents
  };
});

/**
 * The record a sub-agent belongs to. Ids repeat from one answer to the next, so its parent is the
 * newest record of that id started before it (the one running then), else the first one after it.
 */
export function parentRecord(list: AgentRecord[], child: AgentRecord): AgentRecord | undefined {
  const id = child.parentAgentId;
  if (id === undefined) return undefined;
  const at = list.indexOf(child);
  for (let i = at - 1; i >= 0; i--) if (list[i].id === id) return list[i];
  return list.find((a, i) => i > at && a.id === id);
}

export function buildAgentTree(list: AgentRecord[]): AgentNode[] {
  const parents = new Map(list.map((a) => [a, parentRecord(list, a)]));
  const expand = (agent: AgentRecord, seen: Set<AgentRecord>): AgentNode => {
    // A record that names itself or an ancestor as parent would loop; each record shows once per path.
    const path = new Set(seen).add(agent);
    return {
      agent,
      children: list.filter((c) => parents.get(c) === agent && !path.has(c)).map((c) => expand(c, path))
    };
  };
  return list.filter((a) => !a.parentAgentId).map((a) => expand(a, new Set()));
}

export const agentTree = derived(agents, buildAgentTree);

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
