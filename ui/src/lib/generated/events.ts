// Written by the build from the application's event table: do not edit.
// Per event its payload. Payloads that come from the bridge daemon are passed on as they came,
// so every member is optional there.

export interface AgentStartedPayload {
  id?: string;
  type?: string;
  task?: string;
  model?: string;
}

export interface AgentStoppedPayload {
  id?: string;
}

export interface ClaudeResultPayload {
  session_id?: string | null;
  cost?: number | null;
  tokens?: ClaudeTokens | null;
  model?: string | null;
  text?: string | null;
}

export interface ClaudeTextPayload {
  text?: string;
}

export interface ClaudeTokens {
  input?: number | null;
  output?: number | null;
}

export interface ClipboardChangedPayload {
  content: string;
  content_type: string;
  suggestion: string;
}

export interface GuardCheckPayload {
  allowed: boolean;
  command: string;
  needs_confirmation: boolean;
  risk: string;
  timestamp: number;
  tool: string;
}

export interface HookEventPayload {
  hooks: string[];
  payload: string;
}

export interface HookFiredPayload {
  event: string;
  hooks: string[];
  summary: string;
}

export interface ModeChangedPayload {
  mode?: string;
}

export interface MonitorPayload {
  type?: string;
  summary?: string;
  details?: Record<string, unknown> | null;
  agentId?: string;
  durationMs?: number;
  error?: string;
}

export interface NavigateTabPayload {
  panel: string;
  tab: string;
}

export interface PresentationSlidePayload {
  type: string;
  content: string;
  language?: string;
  title?: string;
}

export interface QueuedMessage {
  id: string;
  message: string;
  session_id: string | null;
  created_at: string;
}

export interface ScreenshotToChatPayload {
  image: string;
}

export interface SessionCreatedPayload {
  id: string;
}

export interface SubagentStartedPayload {
  id?: string;
  type?: string;
  task?: string;
  model?: string;
  parentAgentId?: string;
  depth?: number;
}

export interface SubagentStoppedPayload {
  id?: string;
  success?: boolean;
}

export interface ToolEndPayload {
  id?: string;
  tool?: string;
  success?: boolean;
  output?: unknown;
}

export interface ToolStartPayload {
  id?: string;
  tool?: string;
  input?: unknown;
}

export interface UpdateProgressPayload {
  downloaded: number;
  total: number;
  percent: number;
}

export interface Events {
  'bridge-ready': null;
  'session-created': SessionCreatedPayload;
  'agent-started': AgentStartedPayload;
  'agent-stopped': AgentStoppedPayload;
  'all-stopped': null;
  'subagent-started': SubagentStartedPayload;
  'subagent-stopped': SubagentStoppedPayload;
  'tool-start': ToolStartPayload;
  'tool-end': ToolEndPayload;
  'claude-text': ClaudeTextPayload;
  'claude-result': ClaudeResultPayload;
  'agents-stopped': null;
  'mode-changed': ModeChangedPayload;
  monitor: MonitorPayload;
  'session-reset': unknown;
  'bridge-disconnected': null;
  'message-queued': QueuedMessage;
  'queue-flushed': number;
  'focus-chat-input': null;
  'clipboard-changed': ClipboardChangedPayload;
  'chat-detached': null;
  'chat-reattached': null;
  'navigate-tab': NavigateTabPayload;
  'screenshot-to-chat': ScreenshotToChatPayload;
  'presentation-slide': PresentationSlidePayload;
  'presentation-clear': null;
  'hook-fired': HookFiredPayload;
  'hook-session-start': HookEventPayload;
  'hook-pre-tool-use': HookEventPayload;
  'hook-post-tool-use': HookEventPayload;
  'hook-before-compacting': HookEventPayload;
  'hook-after-compacting': HookEventPayload;
  'guard-check': GuardCheckPayload;
  'update-progress': UpdateProgressPayload;
  'update-preparing': null;
  'bundle-progress': string;
}

export type EventName = keyof Events;
/** The payload of a named event; `unknown` for one not in the map. */
export type PayloadOf<E extends string> = E extends EventName ? Events[E] : unknown;
