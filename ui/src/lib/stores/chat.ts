// The chat's messages and the answer being produced.
import { derived, get, writable } from 'svelte/store';
import type { ChatMessage } from '$lib/generated/commands';
import { newId, parseTimestamp, toIsoUtc } from '$lib/utils/time';
import { agents, toolCalls } from './agents';

export type Role = 'user' | 'assistant' | 'system';

export interface UiMessage {
  id: string;
  role: Role | string;
  content: string;
  timestamp: Date;
  agentId?: string;
  model?: string;
  /** Set by the chat on a user message that waits in `messageQueue`. */
  queued?: boolean;
}

export type ProcessingPhase = 'idle' | 'thinking' | 'tool-use' | 'streaming' | 'subagent';

export interface CurrentTool {
  tool: string;
  input: unknown;
}

export const messages = writable<UiMessage[]>([]);
export const isProcessing = writable(false);
export const processingPhase = writable<ProcessingPhase>('idle');
export const currentTool = writable<CurrentTool | null>(null);
export const currentInput = writable('');
export const messageQueue = writable<string[]>([]);

/**
 * The answer in progress: the assistant message that receives streamed text (the streaming
 * target), the agent whose start created it, and whether its result has arrived. Sub-agent
 * starts and stops in between leave it alone.
 */
export interface AnswerState {
  targetId: string;
  mainAgentId: string;
  resultSeen: boolean;
}

const answerState = writable<AnswerState | null>(null);

/** Id of the assistant message that receives streamed text, or null. */
export const streamingMessageId = derived(answerState, (a) => a?.targetId ?? null);

/** Characters per token of the chat's size estimate. */
export const CHARS_PER_TOKEN = 4;

/** Estimated tokens of the whole conversation (each message rounded up on its own). */
export const tokenEstimate = derived(messages, (list) =>
  list.reduce((sum, m) => sum + Math.ceil(m.content.length / CHARS_PER_TOKEN), 0)
);

export function currentAnswer(): AnswerState | null {
  return get(answerState);
}

export function setAnswer(next: AnswerState | null): void {
  pendingText = '';
  answerState.set(next);
}

export function markResultSeen(): void {
  answerState.update((a) => (a ? { ...a, resultSeen: true } : a));
}

/** Replaces the message `id` by `change(message)`; every other message keeps its identity. */
export function updateMessage(id: string, change: (m: UiMessage) => UiMessage): void {
  messages.update((list) => {
    for (let i = list.length - 1; i >= 0; i--) {
      if (list[i].id !== id) continue;
      const next = list.slice();
      next[i] = change(list[i]);
      return next;
    }
    return list;
  });
}

export function findMessage(id: string): UiMessage | undefined {
  const list = get(messages);
  for (let i = list.length - 1; i >= 0; i--) if (list[i].id === id) return list[i];
  return undefined;
}

// Streamed text: the shell delivers up to a frame's events in one go, and may deliver more often
// than the page can draw a long answer. The pieces are gathered and written with one store update
// per frame the page draws (a slow frame leaves no backlog of deliveries behind it, only more text
// for the next one), or at once before any other event.
let pendingText = '';
let flushScheduled = false;
let flushFrame = 0;
let flushTimer: ReturnType<typeof setTimeout> | undefined;
// A hidden window draws no frames: then a timer writes the text after this long.
const FLUSH_AT_LATEST_MS = 100;

function scheduleFlush(): void {
  flushScheduled = true;
  const frames = typeof requestAnimationFrame === 'function';
  if (frames) flushFrame = requestAnimationFrame(() => flushStreamText());
  flushTimer = setTimeout(() => flushStreamText(), frames ? FLUSH_AT_LATEST_MS : 0);
}

export function appendStreamText(text: string): void {
  if (!text || !get(answerState)) return;
  pendingText += text;
  if (!flushScheduled) scheduleFlush();
}

/** Writes gathered streamed text into the streaming message now. */
export function flushStreamText(): void {
  if (flushScheduled) {
    flushScheduled = false;
    if (typeof cancelAnimationFrame === 'function') cancelAnimationFrame(flushFrame);
    clearTimeout(flushTimer);
  }
  if (!pendingText) return;
  const text = pendingText;
  pendingText = '';
  const target = get(answerState)?.targetId;
  if (target) updateMessage(target, (m) => ({ ...m, content: m.content + text }));
}

/** Appends a message with a new id and the current time. */
export function addMessage(role: Role | string, content: string, agentId?: string): UiMessage {
  const message: UiMessage = { id: newId(), role, content, timestamp: new Date() };
  if (agentId) message.agentId = agentId;
  messages.update((list) => [...list, message]);
  return message;
}

export function toDbMessage(message: UiMessage, sessionId: string): ChatMessage {
  return {
    id: message.id,
    session_id: sessionId,
    role: message.role,
    content: message.content,
    model: message.model || null,
    agent_id: message.agentId || null,
    timestamp: toIsoUtc(message.timestamp)
  };
}

export function fromDbMessage(row: ChatMessage): UiMessage {
  const message: UiMessage = { id: row.id, role: row.role, content: row.content, timestamp: parseTimestamp(row.timestamp) };
  if (row.model) message.model = row.model;
  if (row.agent_id) message.agentId = row.agent_id;
  return message;
}

/** Shows the stored messages of a session, in their order. */
export function setMessagesFromDb(rows: ChatMessage[]): void {
  messages.set(rows.map(fromDbMessage));
}

/** Empties the chat (agents, tool calls, messages) and ends the working state. */
export function resetChatState(): void {
  agents.set([]);
  toolCalls.set([]);
  messages.set([]);
  isProcessing.set(false);
}
