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
  setMessagesFromDb,
  toDbMessage,
  waitingMessages,
  type UiMessage,
  type WaitingMessage
} from './chat';
import { currentSessionId, sessionStats, storedMessage } from './session';
import { closeAnswer } from './wiring';

/** Messages kept by a compaction. */
export const KEEP_LAST = 30;

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// Raised whenever waiting texts are dropped (stop, discard): a text taken from the waiting list
// before that, whose dispatch still waits for the backend, is then neither stored nor sent.
let dropEpoch = 0;

// Who waits to learn whether a waiting message was sent (by its id): told true right before it
// goes to the backend, false when it is dropped.
const sendWatchers = new Map<string, (sent: boolean) => void>();

function tellSent(id: string, sent: boolean): void {
  const watcher = sendWatchers.get(id);
  sendWatchers.delete(id);
  watcher?.(sent);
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
  if (currentAnswer()?.message) return;
  setAnswer(null);
  isProcessing.set(false);
}

/** Sends `text` as a message of `sessionId`; a failure is told in the chat, or thrown with `rethrow`. */
async function send(text: string, sessionId: string | null, failure: string, rethrow = false): Promise<void> {
  try {
    await invoke('send_message', sessionId ? { message: text, sessionId } : { message: text });
  } catch (e) {
    abandonAnswer();
    if (rethrow) throw e;
    console.error(failure, e);
    addMessage('system', `Fehler: ${errorText(e)}`);
  }
}

interface DispatchOptions {
  /** The waiting message this text was, with its session. */
  waiting?: WaitingMessage;
  /** A failure rejects instead of being told in the chat. */
  rethrow?: boolean;
}

/**
 * Sends a text in its session: creates a session when there is none, shows and stores the user
 * message (a waiting one becomes an ordinary one), then hands it to the backend with its session.
 * The chat is busy from the start, so that what is typed meanwhile waits. Answers the message
 * sent, or nothing when it did not go.
 */
export async function dispatchMessage(
  text: string,
  { waiting, rethrow = false }: DispatchOptions = {}
): Promise<UiMessage | undefined> {
  const epoch = dropEpoch;
  const dropped = () => waiting !== undefined && epoch !== dropEpoch;
  let sessionId = waiting ? waiting.sessionId : get(currentSessionId);
  beginAnswer(sessionId);
  if (!sessionId) {
    const title = sessionTitle(new Date());
    try {
      const session = await invoke('create_session', { title });
      sessionId = session.id;
      // A waiting message whose session was still to be made goes where the chat went since.
      if (!get(currentSessionId)) currentSessionId.set(session.id);
      setAnswerSession(session.id);
      waitingMessages.update((list) => list.map((w) => (w.sessionId === null ? { ...w, sessionId: session.id } : w)));
      console.log('📂 Auto-Session erstellt:', title);
      await emit('session-created', { id: session.id });
    } catch (e) {
      abandonAnswer();
      if (waiting) tellSent(waiting.message.id, false);
      if (rethrow) throw e;
      console.error('Session-Erstellung fehlgeschlagen:', e);
      addMessage('system', `Fehler: Konnte keine Session erstellen - ${errorText(e)}`);
      return undefined;
    }
  }
  if (dropped()) {
    abandonAnswer();
    if (waiting) tellSent(waiting.message.id, false);
    return undefined;
  }

  let message: UiMessage;
  if (waiting) {
    // It takes the time it is sent at: stored, it then comes after the answer it waited for.
    const { queued: _, ...rest } = waiting.message;
    message = { ...rest, queued: false, timestamp: new Date() };
    const sent = message;
    messages.update((list) => {
      const i = list.findIndex((m) => m.id === sent.id);
      if (i < 0) return list;
      const next = list.slice();
      next[i] = sent;
      return next;
    });
  } else {
    message = { id: newId(), role: 'user', content: text, timestamp: new Date() };
    const fresh = message;
    if (sessionId === get(currentSessionId)) messages.update((list) => [...list, fresh]);
  }
  await storeMessage(message, sessionId);
  if (dropped()) {
    abandonAnswer();
    tellSent(message.id, false);
    return undefined;
  }

  tellSent(message.id, true);
  await send(text, sessionId, 'Fehler beim Senden:', rethrow);
  return message;
}

/** Puts a text on the waiting list of the session shown and shows it as a waiting message; answers that message. */
export function queueText(text: string): UiMessage {
  const message: UiMessage = { id: newId(), role: 'user', content: text, timestamp: new Date(), queued: true };
  waitingMessages.update((list) => [...list, { message, sessionId: get(currentSessionId) }]);
  messages.update((list) => [...list, message]);
  return message;
}

/**
 * Tells `then` whether the waiting message `id` was sent: true right before it goes to the
 * backend, false when it is dropped (stop, discard, a failed session start). Answers a function
 * that stops watching.
 */
export function watchQueuedSend(id: string, then: (sent: boolean) => void): () => void {
  sendWatchers.set(id, then);
  return () => {
    if (sendWatchers.get(id) === then) sendWatchers.delete(id);
  };
}

/**
 * Sends the input box's text, or puts it on the waiting list while an answer runs. The text is
 * taken and the box emptied at once, so that what is typed next stays. Should the session for it
 * not come about, the text goes back into the box, before anything typed since.
 */
export async function sendInput(): Promise<void> {
  const text = get(currentInput).trim();
  if (!text) return;
  currentInput.set('');
  if (get(isProcessing)) {
    queueText(text);
    return;
  }
  const sent = await dispatchMessage(text);
  if (!sent) {
    const typed = get(currentInput);
    currentInput.set(typed ? `${text}\n${typed}` : text);
  }
}

/**
 * The stop button and Escape (call it only while `isProcessing` is true). The waiting texts of
 * every session are dropped with their messages (none of them will be sent) before the backend
 * is asked to stop: its "agents-stopped" ends the answer, and the waiting list must be empty by
 * then, or the next text would be sent. Texts typed while the backend stops are dropped as well.
 */
export async function stopAgents(): Promise<void> {
  dropWaiting(() => true);
  try {
    await invoke('stop_all_agents');
  } catch (e) {
    console.error('Fehler beim Stoppen:', e);
  }
  dropWaiting(() => true);
  // Normally the backend's "agents-stopped" has ended the answer by now; without it, so does this.
  closeAnswer();
  isProcessing.set(false);
}

/** Drops the waiting texts of the session shown and their waiting messages. */
export function discardQueue(): void {
  const shown = get(currentSessionId);
  dropWaiting((w) => w.sessionId === shown);
}

function dropWaiting(which: (w: WaitingMessage) => boolean): void {
  dropEpoch++;
  const list = get(waitingMessages);
  const gone = list.filter(which);
  if (gone.length) waitingMessages.set(list.filter((w) => !which(w)));
  for (const w of gone) tellSent(w.message.id, false);
  const ids = new Set(gone.map((w) => w.message.id));
  messages.update((all) =>
    all.some((m) => m.queued && ids.has(m.id)) ? all.filter((m) => !(m.queued && ids.has(m.id))) : all
  );
}

/**
 * The chat panel's two watchers, from its mount to its destruction (call the answer to stop):
 * - every message that lengthens a non-empty list is stored, except blank and waiting ones (a
 *   waiting message is stored when it is sent);
 * - when `isProcessing` turns false, the oldest waiting text, of whichever session, is sent in
 *   its own session.
 */
export function startChatWatchers(): () => void {
  let mark = 0;
  let saving = Promise.resolve();
  const stopList = messages.subscribe((list) => {
    if (list.length > mark && mark !== 0) {
      const fresh = list.slice(mark).filter((m) => !m.queued && m.content.trim());
      for (const m of fresh) saving = saving.then(() => storeMessage(m));
    }
    mark = list.length;
  });

  let previous = false;
  const stopQueue = isProcessing.subscribe((busy) => {
    const ended = previous && !busy;
    previous = busy;
    if (!ended) return;
    const [next, ...rest] = get(waitingMessages);
    if (!next) return;
    waitingMessages.set(rest);
    dispatchMessage(next.message.content, { waiting: next }).catch((e) =>
      console.error('Queue-Dispatch fehlgeschlagen:', e)
    );
  });

  return () => {
    stopList();
    stopQueue();
  };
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
  await send(text, sessionId, 'Fehler beim Senden:');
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
  await send(user.content, sessionId, 'Fehler beim Regenerieren:');
}

/**
 * "📦 Jetzt kompaktieren": archives the conversation's context, then folds the old messages.
 * The folding runs only after the archive was written, so nothing leaves the chat unarchived.
 * Answers whether the compaction ran.
 */
export async function compactConversation(): Promise<boolean> {
  const sessionId = get(currentSessionId);
  if (!sessionId) return false;
  const messagesJson = JSON.stringify(get(messages).map((m) => ({ role: m.role, content: m.content })));
  try {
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

/**
 * Switches the chat to a stored session. Every choice goes through `resume_session`, so the
 * session the chat shows is also the backend's active one (where answers, totals and the Claude
 * session id are counted); the chat then shows its messages and totals. A failed resume rejects
 * with the backend's error text (nothing changes then); a failed message load is logged and
 * leaves the chat empty.
 */
export async function chooseSession(id: string): Promise<void> {
  const session = await invoke('resume_session', { id });
  currentSessionId.set(session.id);
  resetChatState();
  sessionStats.set(statsOf(session));
  await showStoredConversation(session.id);
}

/**
 * Shows the conversation of the session `id` as stored, with what is not stored yet (the answer
 * being written, the waiting messages), unless another session was chosen meanwhile.
 */
async function showStoredConversation(id: string): Promise<void> {
  try {
    const readAt = answerSaveMark();
    const rows = await invoke('load_messages', { sessionId: id });
    if (get(currentSessionId) !== id) return;
    // Through the empty list: the chat panel's list watcher takes the rows as loaded, not as new.
    messages.set([]);
    setMessagesFromDb(rows, readAt);
    console.log(`📨 ${rows.length} Nachrichten geladen`);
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
