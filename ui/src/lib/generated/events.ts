// Written by the build from the application's event table: do not edit.
// Per event its payload. Payloads that come from the bridge daemon are passed on as they came,
// so every member is optional there, and nothing has checked them: each has a reader
// (`daemonPayloadReaders`, `readPayload`) that makes a value of its type from whatever came.
// A member of another type is left out, and so is every member of what is not an object; a
// record inside is read the same way; integers must be safe integers, other numbers finite;
// an optional member keeps null; an `unknown` member is kept as it came. A reader makes one
// object, the result, and one for each record inside.

export interface AgentStartedPayload {
  id?: string;
  type?: string;
  task?: string;
  model?: string;
}

export interface AgentStoppedPayload {
  id?: string;
}

export interface AnswerEndedPayload {
  answer_id: string;
  question_id: string;
  session_id: string | null;
  text: string;
  reason: string;
  notice_id: string | null;
  notice: string | null;
}

export interface AnswerStartedPayload {
  answer_id: string;
  question_id: string;
  session_id: string | null;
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
  'answer-started': AnswerStartedPayload;
  'answer-ended': AnswerEndedPayload;
  'waiting-changed': QueuedMessage[];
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

// The checks of the readers.
const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const isSafeInteger = (v: unknown): v is number => Number.isSafeInteger(v);
const isFiniteNumber = (v: unknown): v is number => Number.isFinite(v);

export function readAgentStartedPayload(raw: unknown): AgentStartedPayload {
  const out: AgentStartedPayload = {};
  if (!isObject(raw)) return out;
  if (typeof raw.id === 'string') out.id = raw.id;
  if (typeof raw.type === 'string') out.type = raw.type;
  if (typeof raw.task === 'string') out.task = raw.task;
  if (typeof raw.model === 'string') out.model = raw.model;
  return out;
}

export function readAgentStoppedPayload(raw: unknown): AgentStoppedPayload {
  const out: AgentStoppedPayload = {};
  if (!isObject(raw)) return out;
  if (typeof raw.id === 'string') out.id = raw.id;
  return out;
}

export function readClaudeResultPayload(raw: unknown): ClaudeResultPayload {
  const out: ClaudeResultPayload = {};
  if (!isObject(raw)) return out;
  if (raw.session_id === null || typeof raw.session_id === 'string') out.session_id = raw.session_id;
  if (raw.cost === null || isFiniteNumber(raw.cost)) out.cost = raw.cost;
  if (raw.tokens === null || isObject(raw.tokens)) out.tokens = raw.tokens === null ? null : readClaudeTokens(raw.tokens);
  if (raw.model === null || typeof raw.model === 'string') out.model = raw.model;
  if (raw.text === null || typeof raw.text === 'string') out.text = raw.text;
  return out;
}

export function readClaudeTextPayload(raw: unknown): ClaudeTextPayload {
  const out: ClaudeTextPayload = {};
  if (!isObject(raw)) return out;
  if (typeof raw.text === 'string') out.text = raw.text;
  return out;
}

export function readClaudeTokens(raw: unknown): ClaudeTokens {
  const out: ClaudeTokens = {};
  if (!isObject(raw)) return out;
  if (raw.input === null || isSafeInteger(raw.input)) out.input = raw.input;
  if (raw.output === null || isSafeInteger(raw.output)) out.output = raw.output;
  return out;
}

export function readModeChangedPayload(raw: unknown): ModeChangedPayload {
  const out: ModeChangedPayload = {};
  if (!isObject(raw)) return out;
  if (typeof raw.mode === 'string') out.mode = raw.mode;
  return out;
}

export function readMonitorPayload(raw: unknown): MonitorPayload {
  const out: MonitorPayload = {};
  if (!isObject(raw)) return out;
  if (typeof raw.type === 'string') out.type = raw.type;
  if (typeof raw.summary === 'string') out.summary = raw.summary;
  if (raw.details === null || isObject(raw.details)) out.details = raw.details;
  if (typeof raw.agentId === 'string') out.agentId = raw.agentId;
  if (isFiniteNumber(raw.durationMs)) out.durationMs = raw.durationMs;
  if (typeof raw.error === 'string') out.error = raw.error;
  return out;
}

export function readSubagentStartedPayload(raw: unknown): SubagentStartedPayload {
  const out: SubagentStartedPayload = {};
  if (!isObject(raw)) return out;
  if (typeof raw.id === 'string') out.id = raw.id;
  if (typeof raw.type === 'string') out.type = raw.type;
  if (typeof raw.task === 'string') out.task = raw.task;
  if (typeof raw.model === 'string') out.model = raw.model;
  if (typeof raw.parentAgentId === 'string') out.parentAgentId = raw.parentAgentId;
  if (isSafeInteger(raw.depth)) out.depth = raw.depth;
  return out;
}

export function readSubagentStoppedPayload(raw: unknown): SubagentStoppedPayload {
  const out: SubagentStoppedPayload = {};
  if (!isObject(raw)) return out;
  if (typeof raw.id === 'string') out.id = raw.id;
  if (typeof raw.success === 'boolean') out.success = raw.success;
  return out;
}

export function readToolEndPayload(raw: unknown): ToolEndPayload {
  const out: ToolEndPayload = {};
  if (!isObject(raw)) return out;
  if (typeof raw.id === 'string') out.id = raw.id;
  if (typeof raw.tool === 'string') out.tool = raw.tool;
  if (typeof raw.success === 'boolean') out.success = raw.success;
  if (raw.output !== undefined) out.output = raw.output;
  return out;
}

export function readToolStartPayload(raw: unknown): ToolStartPayload {
  const out: ToolStartPayload = {};
  if (!isObject(raw)) return out;
  if (typeof raw.id === 'string') out.id = raw.id;
  if (typeof raw.tool === 'string') out.tool = raw.tool;
  if (raw.input !== undefined) out.input = raw.input;
  return out;
}

/** Per event of the bridge daemon the reader of its payload. */
export const daemonPayloadReaders = {
  'agent-started': readAgentStartedPayload,
  'agent-stopped': readAgentStoppedPayload,
  'subagent-started': readSubagentStartedPayload,
  'subagent-stopped': readSubagentStoppedPayload,
  'tool-start': readToolStartPayload,
  'tool-end': readToolEndPayload,
  'claude-text': readClaudeTextPayload,
  'claude-result': readClaudeResultPayload,
  'mode-changed': readModeChangedPayload,
  monitor: readMonitorPayload,
  'session-reset': (raw) => raw
} satisfies { [E in EventName]?: (raw: unknown) => Events[E] };

/** The events whose payloads the bridge daemon sends, passed on as they came. */
export type DaemonEventName = keyof typeof daemonPayloadReaders;

const readers: Partial<Record<EventName, (raw: unknown) => unknown>> = daemonPayloadReaders;

/** A delivered payload as its event's type: a daemon event's read by its reader, any other's as it came. */
export function readPayload<E extends EventName>(event: E, raw: unknown): Events[E] {
  const read = readers[event];
  return (read ? read(raw) : raw) as Events[E];
}
