// One turn of the spoken conversation: the transcript goes to the chat as the user's message,
// exactly as a typed one (a first one gets a session, the backend stores it), and the turn waits
// for the end of the answer to it. While the chat is still answering, the transcript waits in the
// backend's waiting list like a typed message, so answers never overlap; the answer spoken is the
// one the backend ended for this very question.
import { subscribe, type IpcEvent } from '$lib/ipc';
import { readPayload } from '$lib/generated/events';
import { dispatchMessage } from '$lib/stores';
import { newId } from '$lib/utils/time';

/** Longest wait for an answer (from the transcript's arrival in the chat). */
export const ANSWER_WAIT_MS = 120_000;

export interface TurnOptions {
  timeoutMs?: number;
  /** Ends the wait (not the sending): the conversation was ended. */
  signal?: AbortSignal;
}

/**
 * Sends `text` and answers the reply's text, or null when no reply came in time, the reply had no
 * text, the waiting list dropped the text, or `signal` ended the wait. A failed send rejects with
 * the backend's error. Every subscription of the turn ends with it.
 */
export async function sendAndAwaitAnswer(
  text: string,
  { timeoutMs = ANSWER_WAIT_MS, signal }: TurnOptions = {}
): Promise<string | null> {
  const id = newId();
  let waited = false;
  let started = false;
  let finish: (answer: string | null) => void = () => {};
  const ended = new Promise<string | null>((resolve) => (finish = resolve));
  const unsubscribe = subscribe({
    'answer-started': (e: IpcEvent<unknown>) => {
      if (readPayload('answer-started', e.payload).question_id === id) started = true;
    },
    'answer-ended': (e: IpcEvent<unknown>) => {
      const p = readPayload('answer-ended', e.payload);
      if (p.question_id === id) finish(p.text.trim() || null);
    },
    'waiting-changed': (e: IpcEvent<unknown>) => {
      const waiting = readPayload('waiting-changed', e.payload).some((q) => q.id === id);
      // It left the list without going out: dropped by a stop or the pill's "✕".
      if (waited && !waiting && !started) finish(null);
      waited ||= waiting;
    }
  });
  const timer = setTimeout(() => finish(null), timeoutMs);
  const onAbort = () => finish(null);
  signal?.addEventListener('abort', onAbort);
  if (signal?.aborted) onAbort();
  try {
    await unsubscribe.ready;
    const message = await dispatchMessage(text, { id, rethrow: true });
    if (!message) return null;
    return await ended;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', onAbort);
    void unsubscribe();
  }
}
