// Tests only: the store's message reads over a list of rows, answered as the backend answers them
// (a session's rows in the list's order; pages from the end, before a message).
import type { ChatMessage } from '$lib/generated/commands';
import type { CommandFn } from './fake-shell';

export function messageCommands(
  rows: () => ChatMessage[]
): Record<'load_messages' | 'load_message_page' | 'estimate_message_tokens', CommandFn> {
  const before = (a: { sessionId: string; before?: string | null }) => {
    const own = rows().filter((m) => m.session_id === a.sessionId);
    if (a.before === undefined || a.before === null) return own;
    const at = own.findIndex((m) => m.id === a.before);
    return at < 0 ? [] : own.slice(0, at);
  };
  return {
    load_messages: (a) => before(a),
    load_message_page: (a) => {
      const older = before(a);
      const page = older.slice(Math.max(0, older.length - a.limit));
      return { messages: page, older: older.length - page.length };
    },
    estimate_message_tokens: (a) => before(a).reduce((sum, m) => sum + Math.ceil(m.content.length / 4), 0)
  };
}
