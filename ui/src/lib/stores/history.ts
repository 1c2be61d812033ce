// A stored conversation is loaded from its end: the newest page first, older pages as the user
// scrolls up, so that opening a session costs the same whatever its length. What needs the whole
// conversation (the compaction's archive) loads the rest when it needs it.
import { get } from 'svelte/store';
import { invoke } from '$lib/ipc';
import type { ChatMessage, MessagePage } from '$lib/generated/commands';
import {
  CHARS_PER_TOKEN,
  fromDbMessage,
  messages,
  olderMessages,
  prependMessages,
  setMessagesFromDb,
  type OlderMessages,
  type UiMessage
} from './chat';
import { currentSessionId } from './session';

/** Messages per page: more than fill the view (few rows are below 40 px high). */
export const PAGE_SIZE = 100;

/** The newest page of the session's stored messages. */
export function loadNewestPage(sessionId: string): Promise<MessagePage> {
  return invoke('load_message_page', { sessionId, limit: PAGE_SIZE });
}

/**
 * Shows `page` as the stored conversation of the session shown (see setMessagesFromDb); the
 * estimate of the messages stored before it follows from the backend.
 */
export function showNewestPage(page: MessagePage, readAt?: number): void {
  setMessagesFromDb(page.messages, readAt, olderThan(page, null));
  countOlderTokens();
}

let loading: Promise<void> | null = null;

/** Puts the page of stored messages before the first one held in front of them (one load at a time). */
export function loadOlderMessages(): Promise<void> {
  loading ??= loadOlder().finally(() => (loading = null));
  return loading;
}

async function loadOlder(): Promise<void> {
  const sessionId = get(currentSessionId);
  const first = get(messages)[0];
  const before = get(olderMessages);
  if (!sessionId || !first || before.count === 0) return;
  try {
    const page = await invoke('load_message_page', { sessionId, before: first.id, limit: PAGE_SIZE });
    // Another session, or another conversation in the chat since: the page is not theirs.
    if (get(currentSessionId) !== sessionId || get(messages)[0]?.id !== first.id) return;
    const tokens = before.tokens === null ? null : before.tokens - tokensOf(page.messages);
    prependMessages(page.messages, olderThan(page, tokens));
    countOlderTokens();
  } catch (e) {
    console.error('Fehler beim Laden der Nachrichten:', e);
  }
}

/**
 * Every message of the conversation shown, oldest first: the stored ones before those held, then
 * those held. Rejects with the backend's error text.
 */
export async function wholeConversation(): Promise<UiMessage[]> {
  const sessionId = get(currentSessionId);
  const held = get(messages);
  if (!sessionId || !held.length || get(olderMessages).count === 0) return held;
  const rows = await invoke('load_messages', { sessionId, before: held[0].id });
  return [...rows.map(fromDbMessage), ...held];
}

const tokensOf = (rows: ChatMessage[]) =>
  rows.reduce((sum, m) => sum + Math.ceil(m.content.length / CHARS_PER_TOKEN), 0);

function olderThan(page: MessagePage, tokens: number | null): OlderMessages {
  return { count: page.older, tokens: page.older === 0 ? 0 : tokens };
}

// The estimate of the stored messages before the first one held, when it is not known: it reads
// every one of them, so it comes after the page is shown. An answer for a first message that is
// no longer the first is not theirs.
function countOlderTokens(): void {
  const sessionId = get(currentSessionId);
  const first = get(messages)[0];
  if (!sessionId || !first || get(olderMessages).tokens !== null) return;
  invoke('estimate_message_tokens', { sessionId, before: first.id }).then(
    (tokens) => {
      const older = get(olderMessages);
      if (get(currentSessionId) === sessionId && get(messages)[0]?.id === first.id && older.tokens === null)
        olderMessages.set({ ...older, tokens });
    },
    (e) => console.error('Fehler beim Laden der Nachrichten:', e)
  );
}
