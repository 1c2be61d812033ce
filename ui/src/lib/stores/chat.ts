// The chat's messages and the answer being produced.
import { derived, get, writable } from 'svelte/store';
import type { ChatMessage, QueuedMessage } from '$lib/generated/commands';
import { newId, parseTimestamp, toIsoUtc } from '$lib/utils/time';
import { agents, toolCalls } from './agents';
import { currentSessionId } from './session';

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
  /** Stored by the backend (a question it sends, its notice): the chat's list watcher leaves it alone. */
  backendStores?: boolean;
}

export type ProcessingPhase = 'idle' | 'thinking' | 'tool-use' | 'streaming' | 'subagent';

export interface CurrentTool {
  tool: string;
  input: unknown;
}

/** Characters per token of the chat's size estimate. */
export const CHARS_PER_TOKEN = 4;

const tokensOf = (m: UiMessage) => Math.ceil(m.content.length / CHARS_PER_TOKEN);

// The estimate of the messages held, as a running sum: a new list is summed once, a change of one
// message (a streamed flush) costs the same whatever the session's length.
const heldTokens = writable(0);

function messageList() {
  const list = writable<UiMessage[]>([]);
  let current: UiMessage[] = [];
  const set = (next: UiMessage[]) => {
    current = next;
    heldTokens.set(next.reduce((sum, m) => sum + tokensOf(m), 0));
    list.set(next);
  };
  return {
    subscribe: list.subscribe,
    set,
    update: (change: (l: UiMessage[]) => UiMessage[]) => set(change(current)),
    /** Puts `message` at `index` of the list as it stands, without a new list. */
    replaceAt(index: number, message: UiMessage) {
      const old = current[index];
      current[index] = message;
      heldTokens.update((sum) => sum - tokensOf(old) + tokensOf(message));
      list.set(current);
    }
  };
}

/**
 * The messages the chat holds, oldest first. A change of one message changes the list in place
 * (the same array): whoever shows a message reads it from the list when told of a change.
 */
export const messages = messageList();
export const isProcessing = writable(false);
export const processingPhase = writable<ProcessingPhase>('idle');
export const currentTool = writable<CurrentTool | null>(null);
export const currentInput = writable('');

/**
 * A question that waits in the backend while an answer runs: it goes out in its own session once
 * the answers before it have ended.
 */
export interface WaitingMessage {
  message: UiMessage;
  sessionId: string | null;
}

/** The backend's waiting questions, oldest first, whichever session they belong to. */
export const waitingMessages = writable<WaitingMessage[]>([]);

/** The backend's waiting list as the chat shows it. */
export function waitingFromRows(rows: readonly QueuedMessage[]): WaitingMessage[] {
  return rows.map((row) => ({
    message: {
      id: row.id,
      role: 'user',
      content: row.message,
      timestamp: parseTimestamp(row.created_at),
      queued: true,
      backendStores: true
    },
    sessionId: row.session_id ?? null
  }));
}

/**
 * The backend's waiting list changed: the chat shows the waiting questions of the session shown
 * below everything else, marks a question that waits after all as waiting, and drops those that
 * left the list without being sent (a sent one is no longer marked waiting by then).
 */
export function showWaiting(list: WaitingMessage[]): void {
  waitingMessages.set(list);
  const shown = get(currentSessionId);
  const ids = new Set(list.map((w) => w.message.id));
  messages.update((all) => {
    let next = all.filter((m) => !m.queued || ids.has(m.id));
    next = next.map((m) => (ids.has(m.id) && !m.queued ? { ...m, queued: true } : m));
    const present = new Set(next.map((m) => m.id));
    const fresh = list.filter((w) => w.sessionId === shown && !present.has(w.message.id)).map((w) => w.message);
    if (!fresh.length && next.length === all.length && next.every((m, i) => m === all[i])) return all;
    return [...next, ...fresh];
  });
}

/** The question `id` has gone to the daemon: it no longer waits, and stands at the time it went. */
export function markSent(id: string): void {
  updateMessage(id, (m) => (m.queued ? { ...m, queued: false, timestamp: new Date() } : m));
}

/** The texts waiting in the session shown, oldest first. */
export const messageQueue = derived([waitingMessages, currentSessionId], ([list, shown]) =>
  list.filter((w) => w.sessionId === shown).map((w) => w.message.content)
);

/**
 * The answer in progress, from the send of its question to its end: the session the question
 * was asked in (its answer, totals and Claude session id go there, whichever session is shown
 * meanwhile), the assistant message that receives streamed text once an agent has started, and
 * whether its result has arrived. Sub-agent starts and stops in between leave it alone.
 */
export interface AnswerState {
  sessionId: string | null;
  /** The assistant message the backend stores the answer as; null until the backend has begun it. */
  answerId: string | null;
  /** The question it answers (empty when the backend stores none). */
  questionId: string;
  message: UiMessage | null;
  resultSeen: boolean;
  /** Taken up from the backend after the page was loaded anew: the result's own text is the whole answer. */
  takenUp: boolean;
}

const answerState = writable<AnswerState | null>(null);

/** Id of the assistant message that receives streamed text, or null. */
export const streamingMessageId = derived(answerState, (a) => a?.message?.id ?? null);

/** An answer runs in a session other than the one shown: Claude is busy, but not here. */
export const answerElsewhere = derived(
  [answerState, currentSessionId],
  ([a, shown]) => a !== null && a.sessionId !== shown
);

/**
 * The stored messages of the session shown that come before the first one the chat holds (a long
 * session is loaded from its end, the rest as the user scrolls up): how many, and their share of
 * the size estimate (null until the backend has counted it).
 */
export interface OlderMessages {
  count: number;
  tokens: number | null;
}

export const NO_OLDER: OlderMessages = { count: 0, tokens: 0 };
export const olderMessages = writable<OlderMessages>(NO_OLDER);

/** Estimated tokens of the whole conversation (each message rounded up on its own). */
export const tokenEstimate = derived([heldTokens, olderMessages], ([held, older]) => held + (older.tokens ?? 0));

/** The number of messages of the conversation: those held and the stored ones before them. */
export const messageTotal = derived([messages, olderMessages], ([list, older]) => list.length + older.count);

export function currentAnswer(): AnswerState | null {
  return get(answerState);
}

export function setAnswer(next: AnswerState | null): void {
  pendingText = '';
  answerState.set(next);
}

/** A question goes out in `sessionId`: the chat is busy until its answer has ended. */
export function beginAnswer(sessionId: string | null): void {
  if (!get(answerState))
    setAnswer({ sessionId, answerId: null, questionId: '', message: null, resultSeen: false, takenUp: false });
  isProcessing.set(true);
}

/** The session of the question being sent became known (it was made for the question). */
export function setAnswerSession(sessionId: string): void {
  answerState.update((a) => (a && !a.message ? { ...a, sessionId } : a));
}

/** The answer's message gets its text from `change`, in the answer and, when shown, in the chat. */
export function changeAnswerMessage(change: (m: UiMessage) => UiMessage): UiMessage | undefined {
  const answer = get(answerState);
  if (!answer?.message) return undefined;
  const message = change(answer.message);
  answerState.set({ ...answer, message });
  updateMessage(message.id, () => message);
  return message;
}

export function markResultSeen(): void {
  answerState.update((a) => (a ? { ...a, resultSeen: true } : a));
}

/** The answer stands under its question: above the messages that still wait to be sent. */
export function withAnswer(list: UiMessage[], answer: UiMessage): UiMessage[] {
  const waiting = list.findIndex((m) => m.queued);
  return waiting < 0 ? [...list, answer] : [...list.slice(0, waiting), answer, ...list.slice(waiting)];
}

// The answers stored lately, each with the mark of its save: rows read before it may lack it.
interface StoredAnswer {
  sessionId: string;
  message: UiMessage;
  savedAt: number;
}
const storedLately: StoredAnswer[] = [];
const STORED_KEPT = 10;
let saveMark = 0;

/** Taken before a conversation's rows are read: what was saved after it may be missing in them. */
export function answerSaveMark(): number {
  return saveMark;
}

/** The backend has stored an ended answer: conversations read before that are shown with it. */
export function answerStored(sessionId: string, message: UiMessage): void {
  storedLately.push({ sessionId, message, savedAt: ++saveMark });
  if (storedLately.length > STORED_KEPT) storedLately.shift();
}

/** Replaces the message `id` by `change(message)`; every other message keeps its identity. */
export function updateMessage(id: string, change: (m: UiMessage) => UiMessage): void {
  const list = get(messages);
  // From the end: the message that changes is nearly always the newest.
  for (let i = list.length - 1; i >= 0; i--)
    if (list[i].id === id) {
      messages.replaceAt(i, change(list[i]));
      return;
    }
}

// Streamed text: the shell delivers up to a frame's events in one go, and may deliver more often
// than the page can draw a long answer. The pieces are gathered and written with one store update
// per drawing of the answer (a slow drawing leaves no backlog of deliveries behind it, only more
// text for the next one), or at once before any other event.
let pendingText = '';
let flushScheduled = false;
let flushFrame = 0;
let gapTimer: ReturnType<typeof setTimeout> | undefined;
let flushTimer: ReturnType<typeof setTimeout> | undefined;
let flushedAt = -Infinity;
// A hidden window draws no frames: then a timer writes the text after this long.
const FLUSH_AT_LATEST_MS = 100;

/**
 * The answer being streamed is drawn anew at most this often: ten times a second, as the agents'
 * view. Each drawing costs a frame's work in the page and again in the window, which copies what
 * the page painted; between them the page is idle, and its calls are answered there instead of
 * after a row of busy frames.
 */
export const STREAM_DRAW_GAP_MS = 100;

function scheduleFlush(): void {
  flushScheduled = true;
  const frames = typeof requestAnimationFrame === 'function';
  const wait = frames ? Math.max(0, flushedAt + STREAM_DRAW_GAP_MS - performance.now()) : 0;
  if (frames) gapTimer = setTimeout(() => (flushFrame = requestAnimationFrame(() => flushStreamText())), wait);
  flushTimer = setTimeout(() => flushStreamText(), frames ? wait + FLUSH_AT_LATEST_MS : 0);
}

export function appendStreamText(text: string): void {
  if (!text || !get(answerState)?.message) return;
  pendingText += text;
  if (!flushScheduled) scheduleFlush();
}

/** Writes gathered streamed text into the streaming message now. */
export function flushStreamText(): void {
  if (flushScheduled) {
    flushScheduled = false;
    if (typeof cancelAnimationFrame === 'function') cancelAnimationFrame(flushFrame);
    clearTimeout(gapTimer);
    clearTimeout(flushTimer);
  }
  if (!pendingText) return;
  const text = pendingText;
  pendingText = '';
  flushedAt = performance.now();
  changeAnswerMessage((m) => ({ ...m, content: m.content + text }));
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
  const message: UiMessage = {
    id: row.id,
    role: row.role,
    content: row.content,
    timestamp: parseTimestamp(row.timestamp)
  };
  if (row.model) message.model = row.model;
  if (row.agent_id) message.agentId = row.agent_id;
  return message;
}

/**
 * Shows the stored messages of the current session, in their order, and after them what they
 * cannot hold yet: answers saved after the rows were read (`readAt`, a mark of answerSaveMark),
 * the answer being written and the messages that wait. `older` tells what is stored before the rows.
 */
export function setMessagesFromDb(rows: ChatMessage[], readAt = saveMark, older: OlderMessages = NO_OLDER): void {
  const shown = get(currentSessionId);
  const list = rows.map(fromDbMessage);
  const stored = new Set(list.map((m) => m.id));
  const add = (m: UiMessage) => {
    if (!stored.has(m.id)) list.push(m);
  };
  for (const a of storedLately) if (a.sessionId === shown && a.savedAt > readAt) add(a.message);
  const answer = get(answerState);
  if (answer?.message && answer.sessionId === shown) add(answer.message);
  for (const w of get(waitingMessages)) if (w.sessionId === shown) add(w.message);
  olderMessages.set(older);
  messages.set(list);
}

/**
 * Puts stored messages before the first one held (they come from before it), with what is stored
 * before them now.
 */
export function prependMessages(rows: ChatMessage[], older: OlderMessages): void {
  olderMessages.set(older);
  if (!rows.length) return;
  messages.update((list) => {
    // A message held but not yet stored when the list was read may be stored among them by now.
    const held = new Set(list.map((m) => m.id));
    return [...rows.filter((r) => !held.has(r.id)).map(fromDbMessage), ...list];
  });
}

/**
 * Empties the chat. An answer still running keeps its agents, tool calls and the working state:
 * it goes on in its own session.
 */
export function resetChatState(): void {
  olderMessages.set(NO_OLDER);
  messages.set([]);
  if (get(answerState)) return;
  agents.set([]);
  toolCalls.set([]);
  isProcessing.set(false);
}
