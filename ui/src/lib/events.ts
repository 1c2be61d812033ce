// The events the web UI listens to (and emits), with the payload members it reads. Payloads that
// come from the bridge daemon are passed on unchanged, so every member is optional here.

export interface AgentStartedPayload {
  id?: string;
  type?: string;
  task?: string;
  model?: string;
}

export interface SubagentStartedPayload extends AgentStartedPayload {
  parentAgentId?: string;
  depth?: number;
}

export interface ToolStartPayload {
  id?: string;
  tool?: string;
  input?: unknown;
}

export interface ToolEndPayload {
  id?: string;
  tool?: string;
  success?: boolean;
  output?: unknown;
}

export interface ClaudeResultPayload {
  session_id?: string | null;
  cost?: number | null;
  tokens?: { input?: number | null; output?: number | null } | null;
  model?: string | null;
  text?: string | null;
}

export interface MonitorPayload {
  type?: string;
  summary?: string;
  details?: Record<string, unknown> | null;
  agentId?: string;
  durationMs?: number;
  error?: string;
}

export interface Events {
  'bridge-ready': null;
  'session-created': { id: string };
  'agent-started': AgentStartedPayload;
  'agent-stopped': { id?: string };
  'all-stopped': null;
  'subagent-started': SubagentStartedPayload;
  'subagent-stopped': { id?: string; success?: boolean };
  'tool-start': ToolStartPayload;
  'tool-end': ToolEndPayload;
  'claude-text': { text?: string };
  'claude-result': ClaudeResultPayload;
  'agents-stopped': null;
  'mode-changed': { mode?: string };
  monitor: MonitorPayload;
  'focus-chat-input': null;
  'clipboard-changed': { content: string; content_type: string; suggestion: string };
  'chat-detached': null;
  'chat-reattached': null;
  'navigate-tab': { panel: string; tab: string };
  'presentation-slide': { type: 'text' | 'mermaid' | 'code'; content: string; language?: string; title?: string };
  'presentation-clear': null;
  'hook-fired': unknown;
  'guard-check': unknown;
  'update-progress': unknown;
  'update-preparing': unknown;
}

export type EventName = keyof Events;
/** The payload of a named event; `unknown` for one not in the map. */
export type PayloadOf<E extends string> = E extends EventName ? Events[E] : unknown;
