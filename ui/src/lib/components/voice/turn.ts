// One turn of the spoken conversation: the transcript goes to the chat as the user's message,
// exactly as a typed one (a first one gets a session, each is stored), and the turn waits for the
// end of the answer to it. While the chat is still answering, the transcript waits in the chat's
// waiting list like a typed message, so answers never overlap.
import { get } from 'svelte/store';
import { subscribe } from '$lib/ipc';
import { dispatchMessage, isProcessing, messages, queueText, watchQueuedSend, type UiMessage } from '$lib/stores';
import { answerAfter } from './speech';

/** Longest wait for an answer (from the transcript's arrival in the chat). */
export const ANSWER_WAIT_MS = 120_000;

export interface TurnOptions {
  timeoutMs?: number;
  /** Ends the wait (not the sending): the conversation was ended. */
  signal?: AbortSignal;
}

/**
 * Sends `text` and answers the reply's text, or null when no reply came in time, the waiting list
 * dropped the text, or `signal` ended the wait. A failed send rejects with the backend's error.
 * Every subscription of the turn ends with it.
 */
export async function sendAndAwaitAnswer(
  text: string,
  { timeoutMs = ANSWER_WAIT_MS, signal }: TurnOptions = {}
): Promise<string | null> {
  // The answer's end is the first "all-stopped" after an agent started for this message: the one
  // that closes an answer still running when the text was sent comes before that start.
  let phase: 'queued' | 'sent' | 'answering' = 'queued';
  let finish: (answered: boolean) => void = () => {};
  const ended = new Promise<boolean>((resolve) => (finish = resolve));
  const unsubscribe = subscribe({
    'agent-started': () => {
      if (phase === 'sent') phase = 'answering';
    },
    'all-stopped': () => {
      if (phase === 'answering') finish(true);
    }
  });
  const timer = setTimeout(() => finish(false), timeoutMs);
  const onAbort = () => finish(false);
  signal?.addEventListener('abort', onAbort);
  if (signal?.aborted) onAbort();
  let unwatch = () => {};
  try {
    let message: UiMessage | undefined;
    if (get(isProcessing)) {
      message = queueText(text);
      unwatch = watchQueuedSend(message.id, (sent) => {
        if (sent) phase = 'sent';
        else finish(false);
      });
    } else {
      // Its answer may begin before the send has returned.
      phase = 'sent';
      message = await dispatchMessage(text, { rethrow: true });
      if (!message) return null;
    }
    const sent = message;
    return (await ended) ? answerAfter(get(messages), sent.id) : null;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', onAbort);
    unwatch();
    unsubscribe();
  }
}
