// What the chat does on the user's behalf: sending, the waiting list, stopping, editing,
// regenerating and compacting. The chat panel, the root layout, the quick actions and the voice
// panel call these.
import { get } from 'svelte/store';
import { emit, invoke } from '$lib/ipc';
import { sessionTitle } from '$lib/utils/format';
import { newId } from '$lib/utils/time';
import type { Session } from '$lib/generated/commands';
import {
  addMessage,
  answerSaveMark,
  beginAnswer,
  currentAnswer,
  currentInput,
  isProcessing,
  messages,
  resetChatState,
  setAnswer,
  setAnswerSession,
  toDbMessage,
  waitingMessages,
  type UiMessage
} from './chat';
import { loadNewestPage, showNewestPage, wholeConversation } from './history';
import { currentSessionId, sessionStats, storedMessage } from './session';

/** Messages kept by a compaction. */
export const KEEP_LAST = 30;

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** Stores a message in `sessionId` (the current session unless given); without one nothing is stored. */
export async function storeMessage(message: UiMessage, sessionId = get(currentSessionId)): Promise<void> {
  if (!sessionId) return;
  try {
    await invoke('save_message', { message: toDbMessage(message, sessionId) });
    storedMessage.set({ sessionId });
  } catch (e) {
    console.error('Fehler beim Speichern der Nachricht:', e);
  }
}

/** The question that was to go out did not: the chat is no longer busy with it. */
function abandonAnswer(): void {
  if (currentAnswer()?.answerId) return;
  setAnswer(null);
  isProcessing.set(false);
}

/**
 * Asks `text` in `sessionId`; the backend sends it, or keeps it waiting while an answer runs.
 * `messageId` is the question's message, which the backend stores when it goes. A failure is told
 * in the chat, or thrown with `rethrow`.
 */
async function send(
  text: string,
  sessionId: string | null,
  messageId: string | undefined,
  failure: string,
  rethrow = false
): Promise<void> {
  try {
    const args: { message: string; sessionId?: string; messageId?: string } = { message: text };
    if (sessionId) args.sessionId = sessionId;
    if (messageId) args.messageId = messageId;
    await invoke('send_message', args);
  } catch (e) {
    abandonAnswer();
    if (rethrow) throw e;
    console.error(failure, e);
    addMessage('system', `Fehler: ${errorText(e)}`);
  }
}

interface DispatchOptions {
  /** The id the question's message gets (a new one unless given). */
  id?: string;
  /** A failure rejects instead of being told in the chat. */
  rethrow?: boolean;
}

/**
 * Asks a text in the session shown: creates a session when there is none, shows the user message
 * (waiting while an answer runs) and hands it to the backend, which stores it when it goes and
 * sends it once the answers before it have ended. Answers the message, or nothing when no
 * session came about for it.
 */
export async function dispatchMessage(
  text: string,
  { id = newId(), rethrow = false }: DispatchOptions = {}
): Promise<UiMessage | undefined> {
  let sessionId = get(currentSessionId);
  const waits = get(isProcessing) || get(waitingMessages).length > 0;
  if (!waits) beginAnswer(sessionId);
  if (!sessionId) {
    const title = sessionTitle(new Date());
    try {
      const session = await invoke('create_session', { title });
      sessionId = session.id;
      if (!get(currentSessionId)) currentSessionId.set(session.id);
      if (!waits) setAnswerSession(session.id);
      console.log('📂 Auto-Session erstellt:', title);
      await emit('session-created', { id: session.id });
    } catch (e) {
      if (!waits) abandonAnswer();
      if (rethrow) throw e;
      console.error('Session-Erstellung fehlgeschlagen:', e);
      addMessage('system', `Fehler: Konnte keine Session erstellen - ${errorText(e)}`);
      return undefined;
    }
  }
  const message: UiMessage = {
    id,
    role: 'user',
    content: text,
    timestamp: new Date(),
    queued: waits,
    backendStores: true
  };
  if (sessionId === get(currentSessionId)) messages.update((list) => [...list, message]);
  await send(text, sessionId, message.id, 'Fehler beim Senden:', rethrow);
  return message;
}

/**
 * Sends the input box's text, or lets it wait while an answer runs. The text is taken and the box
 * emptied at once, so that what is typed next stays. Should the session for it not come about,
 * the text goes back into the box, before anything typed since.
 */
export async function sendInput(): Promise<void> {
  const text = get(currentInput).trim();
  if (!text) return;
  currentInput.set('');
  const sent = await dispatchMessage(text);
  if (!sent) {
    const typed = get(currentInput);
    currentInput.set(typed ? `${text}\n${typed}` : text);
  }
}

/**
 * The stop button and Escape (call it only while `isProcessing` is true). The backend ends the
 * answer, stores what it has and drops the questions waiting in the stopped answer's session;
 * those of other sessions go on waiting, and what is typed stays.
 */
export async function stopAgents(): Promise<void> {
  try {
    await invoke('stop_all_agents');
  } catch (e) {
    console.error('Fehler beim Stoppen:', e);
  }
  // A question the backend has not begun yet has nothing to stop.
  abandonAnswer();
}

/** Drops the questions waiting in the session shown. */
export async function discardQueue(): Promise<void> {
  try {
    await invoke('discard_waiting_messages', { sessionId: get(currentSessionId) });
  } catch (e) {
    console.error('Wartende Nachrichten nicht verworfen:', e);
  }
}

/**
 * The chat panel's watcher, from its mount to its destruction (call the answer to stop): every
 * message that lengthens a non-empty list is stored, except blank and waiting ones and those the
 * backend stores itself (the questions it sends, its notices).
 */
export function startChatWatchers(): () => void {
  let mark = 0;
  let saving = Promise.resolve();
  let last: string | undefined;
  return messages.subscribe((list) => {
    // Older messages put before the first leave the last where it was: they are stored already.
    const end = list[list.length - 1]?.id;
    if (list.length > mark && mark !== 0 && end !== last) {
      const fresh = list.slice(mark).filter((m) => !m.queued && !m.backendStores && m.content.trim());
      for (const m of fresh) saving = saving.then(() => storeMessage(m));
    }
    mark = list.length;
    last = end;
  });
}

/** "Speichern & Senden": the edited message replaces its old text, every later message leaves the list. */
export async function editAndResend(id: string, editText: string): Promise<void> {
  const text = editText.trim();
  if (!id || !text) return;
  const list = get(messages);
  const i = list.findIndex((m) => m.id === id);
  if (i < 0) return;
  const edited: UiMessage = { ...list[i], content: text, timestamp: new Date() };
  messages.set([...list.slice(0, i), edited]);
  await storeMessage(edited);
  const sessionId = get(currentSessionId);
  beginAnswer(sessionId);
  await send(text, sessionId, edited.id, 'Fehler beim Senden:');
}

/** "🔄": sends the user text before the answer at `index` again, without storing it twice. */
export async function regenerateAnswer(index: number): Promise<void> {
  if (get(isProcessing)) return;
  const list = get(messages);
  let user: UiMessage | undefined;
  for (let i = Math.min(index, list.length) - 1; i >= 0; i--)
    if (list[i].role === 'user') {
      user = list[i];
      break;
    }
  if (!user) {
    console.log('Keine User-Nachricht zum Regenerieren gefunden');
    return;
  }
  messages.set(list.slice(0, index));
  const sessionId = get(currentSessionId);
  beginAnswer(sessionId);
  await send(user.content, sessionId, undefined, 'Fehler beim Regenerieren:');
}

/**
 * "📦 Jetzt kompaktieren": archives the conversation's context, then folds the old messages.
 * The folding runs only after the archive was written, so nothing leaves the chat unarchived.
 * Answers whether the compaction ran.
 */
export async function compactConversation(): Promise<boolean> {
  const sessionId = get(currentSessionId);
  if (!sessionId) return false;
  try {
    const whole = await wholeConversation();
    const messagesJson = JSON.stringify(whole.map((m) => ({ role: m.role, content: m.content })));
    const archive = await invoke('extract_context_before_compacting', { sessionId, messagesJson });
    console.log('📦 Kontext extrahiert vor Compacting:', archive);
  } catch (e) {
    console.warn('Context-Extraction fehlgeschlagen:', e);
    addMessage(
      'system',
      `⚠️ Compacting abgebrochen: Kritischer Kontext konnte nicht archiviert werden - ${errorText(e)}`
    );
    return false;
  }
  try {
    const n = await invoke('compact_session', { sessionId, keepLast: KEEP_LAST });
    addMessage(
      'system',
      n > 0
        ? `📦 Compacting: ${n} ältere Nachrichten wurden zusammengefasst. Die letzten ${KEEP_LAST} bleiben erhalten. Kritischer Kontext wurde archiviert.`
        : `📦 Compacting: Keine älteren Nachrichten zusammengefasst. Die Session hat nicht mehr als ${KEEP_LAST} Nachrichten.`
    );
    return true;
  } catch (e) {
    console.error('Compacting fehlgeschlagen:', e);
    addMessage('system', `⚠️ Compacting fehlgeschlagen: ${errorText(e)}`);
    return false;
  }
}

function statsOf(session: Session) {
  return {
    totalTokensIn: session.token_input ?? 0,
    totalTokensOut: session.token_output ?? 0,
    totalCost: session.cost_usd ?? 0,
    messageCount: session.message_count ?? 0
  };
}

// Resumes go to the backend one at a time, and of the choices still waiting only the newest is
// made: two resumes at once could end in either order, the chat on one session, the backend on
// another.
let resuming: Promise<unknown> = Promise.resolve();
let newestChoice = 0;

/**
 * Switches the chat to a stored session. Every choice goes through `resume_session`, so the
 * session the chat shows is also the backend's active one (where answers, totals and the Claude
 * session id are counted); the chat then shows its messages and totals. A failed resume rejects
 * with the backend's error text (nothing changes then); a failed message load is logged and
 * leaves the chat empty. Answers false when a newer choice came before this one was made.
 */
export async function chooseSession(id: string): Promise<boolean> {
  const choice = ++newestChoice;
  let overtaken = false;
  const resumed = resuming.then(() => {
    overtaken = choice !== newestChoice;
    return overtaken ? null : invoke('resume_session', { id });
  });
  resuming = resumed.catch(() => {});
  const session = await resumed;
  if (overtaken || !session) return false;
  currentSessionId.set(session.id);
  resetChatState();
  sessionStats.set(statsOf(session));
  await showStoredConversation(session.id);
  return true;
}

/**
 * Shows the conversation of the session `id` as stored, with what is not stored yet (the answer
 * being written, the waiting messages), unless another session was chosen meanwhile.
 */
async function showStoredConversation(id: string): Promise<void> {
  try {
    const readAt = answerSaveMark();
    const page = await loadNewestPage(id);
    if (get(currentSessionId) !== id) return;
    // Through the empty list: the chat panel's list watcher takes the rows as loaded, not as new.
    messages.set([]);
    showNewestPage(page, readAt);
    console.log(`📨 ${page.messages.length} Nachrichten geladen`);
  } catch (e) {
    console.error('Fehler beim Laden der Nachrichten:', e);
  }
}

/**
 * The chat is back in the main window: it shows its session's conversation as stored, with what
 * the detached window asked there meanwhile.
 */
export async function reloadConversation(): Promise<void> {
  const id = get(currentSessionId);
  if (id) await showStoredConversation(id);
}

/**
 * Starts an empty session (the session list's and the quick actions' "Neue Session") and tells
 * the other parts through "session-created". Rejects with the backend's error text.
 */
export async function startNewSession(title?: string, workingDir?: string | null): Promise<Session> {
  const args: { title: string; workingDir?: string | null } = { title: title ?? sessionTitle(new Date()) };
  if (workingDir !== undefined) args.workingDir = workingDir;
  const session = await invoke('create_session', args);
  currentSessionId.set(session.id);
  resetChatState();
  sessionStats.set(statsOf(session));
  await emit('session-created', { id: session.id });
  return session;
}
