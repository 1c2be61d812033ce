// Moving the chat to a session. Every choice goes through `resume_session`, so the session the
// chat shows is also the backend's active one (where answers, totals and the Claude session id
// are counted).
import { emit, invoke } from '$lib/ipc';
import { currentSessionId, resetChatState, sessionStats, setMessagesFromDb } from '$lib/stores';

interface SessionRecord {
  id: string;
  token_input: number;
  token_output: number;
  cost_usd: number;
  message_count: number;
}

function showTotals(s: SessionRecord) {
  sessionStats.set({
    totalTokensIn: s.token_input ?? 0,
    totalTokensOut: s.token_output ?? 0,
    totalCost: s.cost_usd ?? 0,
    messageCount: s.message_count ?? 0
  });
}

export async function chooseSession(id: string): Promise<void> {
  const s = await invoke('resume_session', { id });
  currentSessionId.set(s.id);
  resetChatState();
  showTotals(s);
  try {
    const rows = await invoke('load_messages', { sessionId: s.id });
    setMessagesFromDb(rows);
    console.log(`📨 ${rows.length} Nachrichten geladen`);
  } catch (e) {
    console.error('Fehler beim Laden der Nachrichten:', e);
  }
}

export async function startNewSession(title: string, workingDir: string | null = null): Promise<SessionRecord> {
  const s = await invoke('create_session', { title, workingDir });
  currentSessionId.set(s.id);
  resetChatState();
  showTotals(s);
  await emit('session-created', { id: s.id });
  return s;
}
