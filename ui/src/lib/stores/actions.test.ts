import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeShell, quietConsole, settle, type CommandFn, type FakeShell } from './fake-shell';

type Stores = typeof import('./index');

let shell: FakeShell;
let s: Stores;
let stopWatchers: () => void;

async function boot(commands: Record<string, CommandFn> = {}, sessionId: string | null = 'S1', label = 'main') {
  vi.resetModules();
  shell = fakeShell(label, commands);
  shell.install();
  s = await import('./index');
  if (sessionId) s.currentSessionId.set(sessionId);
  await s.initEventListeners();
  stopWatchers = s.startChatWatchers();
  shell.calls.length = 0;
}

const sent = () => shell.called('send_message').map((c) => c[1].message);
const saved = () => shell.called('save_message').map((c) => c[1].message.content);
const chat = () => get(s.messages).map((m) => `${m.role}:${m.content}${m.queued ? ' (wartet)' : ''}`);

async function type(text: string) {
  s.currentInput.set(text);
  await s.sendInput();
  await settle();
}

async function deliver(...events: Array<[string, unknown]>) {
  for (const e of events) {
    shell.deliver(e);
    await settle(2);
  }
  await settle();
}

beforeEach(quietConsole);
afterEach(async () => {
  stopWatchers?.();
  await s?.stopEventListeners();
  shell?.uninstall();
  vi.restoreAllMocks();
});

describe('sending', () => {
  it('a direct send stores the user message, then sends it', async () => {
    await boot();
    await type('  Hallo  ');
    expect(chat()).toEqual(['user:Hallo']);
    expect(shell.calls.map((c) => c[0])).toEqual(['save_message', 'send_message']);
    expect([get(s.isProcessing), get(s.currentInput)]).toEqual([true, '']);
  });

  it('a blank input sends nothing', async () => {
    await boot();
    await type('   ');
    expect(shell.calls).toEqual([]);
  });

  it('without a session one is created and announced before the message is shown and sent', async () => {
    await boot({ create_session: (a) => ({ id: 'NEU', title: a.title }) }, null);
    await type('Erste Frage');
    expect(shell.calls.map((c) => c[0])).toEqual(['create_session', 'fire_hook', 'get_session_hints', 'save_message', 'send_message']);
    expect(shell.called('create_session')[0][1]).toEqual({ title: expect.stringMatching(/^Session \d{1,2}\.\d{1,2}\.\d{4} \d\d:\d\d$/) });
    expect(get(s.currentSessionId)).toBe('NEU');
    expect(shell.called('save_message')[0][1].message.session_id).toBe('NEU');
  });

  it('a failed session creation shows the error and sends nothing', async () => {
    await boot({ create_session: () => { throw 'DB voll'; } }, null);
    await type('Frage');
    expect(chat()).toEqual(['system:Fehler: Konnte keine Session erstellen - DB voll']);
    expect(sent()).toEqual([]);
    expect(get(s.currentInput)).toBe('Frage');
  });

  it('a failed send shows the error and ends the working state', async () => {
    await boot({ send_message: () => { throw 'Bridge nicht verbunden'; } });
    await type('Frage');
    expect(chat()).toEqual(['user:Frage', 'system:Fehler: Bridge nicht verbunden']);
    expect(get(s.isProcessing)).toBe(false);
    // The list watcher stores the system note too.
    expect(saved()).toEqual(['Frage', 'Fehler: Bridge nicht verbunden']);
  });
});

describe('the waiting list', () => {
  const answer = (id: string, text: string): Array<[string, unknown]> => [
    ['agent-started', { id }], ['claude-text', { text }], ['claude-result', { text: '' }], ['agent-stopped', { id }]
  ];

  it('a text sent while an answer runs waits, unstored, and goes out when the answer has ended', async () => {
    await boot();
    await type('eins');
    await deliver(['agent-started', { id: 'a1' }], ['claude-text', { text: 'A1' }]);
    await type('zwei');
    await type('drei');
    expect(chat()).toEqual(['user:eins', 'assistant:A1', 'user:zwei (wartet)', 'user:drei (wartet)']);
    expect(get(s.messageQueue)).toEqual(['zwei', 'drei']);
    expect(saved()).toEqual(['eins']);
    await deliver(['claude-result', { text: '' }], ['agent-stopped', { id: 'a1' }]);
    expect(sent()).toEqual(['eins', 'zwei']);
    expect(chat()).toEqual(['user:eins', 'assistant:A1', 'user:zwei', 'user:drei (wartet)']);
    expect(saved()).toEqual(['eins', 'A1', 'zwei']);
    await deliver(...answer('a2', 'A2'));
    expect(sent()).toEqual(['eins', 'zwei', 'drei']);
    expect(saved()).toEqual(['eins', 'A1', 'zwei', 'A2', 'drei']);
  });

  it('an agent stop before the result does not send the next text early', async () => {
    await boot();
    await type('eins');
    await deliver(['agent-started', { id: 'a1' }], ['claude-text', { text: 'A' }]);
    await type('zwei');
    await deliver(['agent-stopped', { id: 'a1' }]);
    expect(sent()).toEqual(['eins']);
    expect(get(s.isProcessing)).toBe(true);
    await deliver(['claude-result', { text: '' }]);
    expect(sent()).toEqual(['eins', 'zwei']);
    expect(chat()).toEqual(['user:eins', 'assistant:A', 'user:zwei']);
  });

  it('a sub-agent ending does not send the next text', async () => {
    await boot();
    await type('eins');
    await deliver(['agent-started', { id: 'a1' }], ['agent-started', { id: 'sub' }]);
    await type('zwei');
    await deliver(['agent-stopped', { id: 'sub' }]);
    expect(sent()).toEqual(['eins']);
  });

  it.each([
    // The backend's stop event comes before the command's answer, as it does from the shell.
    ['the stop', async () => s.stopAgents()],
    ['discarding the list', async () => s.discardQueue()]
  ])('%s drops the waiting texts: neither sent nor stored', async (_n, drop) => {
    await boot({
      stop_all_agents: () => {
        shell.deliver(['agents-stopped', null]);
        return null;
      }
    });
    await type('eins');
    await deliver(['agent-started', { id: 'a1' }]);
    await type('zwei');
    await drop();
    await settle();
    if (_n === 'discarding the list') await deliver(['claude-result', { text: 'A' }], ['agent-stopped', { id: 'a1' }]);
    expect(sent()).toEqual(['eins']);
    // No entry reads "wartet" any more: none of them will be sent.
    expect(chat().filter((m) => m.includes('wartet'))).toEqual([]);
    expect(saved().filter((c) => c === 'zwei')).toEqual([]);
    expect(get(s.messageQueue)).toEqual([]);
    expect(get(s.isProcessing)).toBe(false);
  });

  it('a text typed while the backend stops is dropped too', async () => {
    let release!: () => void;
    await boot({ stop_all_agents: () => new Promise<null>((r) => (release = () => r(null))) });
    await type('eins');
    await deliver(['agent-started', { id: 'a1' }]);
    await type('zwei');
    const stopping = s.stopAgents();
    await type('drei');
    release();
    await stopping;
    await settle();
    expect([chat(), get(s.messageQueue), sent()]).toEqual([['user:eins', 'assistant:'], [], ['eins']]);
  });

  it('each answer stands under its question, the waiting texts below the answer being written', async () => {
    await boot();
    // The second text is typed before the first answer has begun.
    await type('eins');
    await type('zwei');
    await type('drei');
    await new Promise((r) => setTimeout(r, 5));
    await deliver(['agent-started', { id: 'main' }], ['claude-text', { text: 'A1' }]);
    expect(chat()).toEqual(['user:eins', 'assistant:A1', 'user:zwei (wartet)', 'user:drei (wartet)']);
    await deliver(['claude-result', { text: '' }], ['agent-stopped', { id: 'main' }]);
    await deliver(['agent-started', { id: 'main' }], ['claude-text', { text: 'A2' }]);
    expect(chat()).toEqual(['user:eins', 'assistant:A1', 'user:zwei', 'assistant:A2', 'user:drei (wartet)']);
    await deliver(['claude-result', { text: '' }], ['agent-stopped', { id: 'main' }]);
    await deliver(['agent-started', { id: 'main' }], ['claude-text', { text: 'A3' }], ['claude-result', { text: '' }], ['agent-stopped', { id: 'main' }]);
    expect(chat()).toEqual(['user:eins', 'assistant:A1', 'user:zwei', 'assistant:A2', 'user:drei', 'assistant:A3']);
    expect(saved()).toEqual(['eins', 'A1', 'zwei', 'A2', 'drei', 'A3']);
    // Stored, the conversation keeps that order: each message's time is when it was sent.
    const times = get(s.messages).map((m) => m.timestamp.getTime());
    expect(times).toEqual([...times].sort((a, b) => a - b));
  });

  it('the stop empties the list and the working state even when the backend fails', async () => {
    await boot({ stop_all_agents: () => { throw 'weg'; } });
    await type('eins');
    await type('zwei');
    await s.stopAgents();
    await settle();
    expect([get(s.messageQueue), get(s.isProcessing), sent()]).toEqual([[], false, ['eins']]);
    expect(console.error).toHaveBeenCalledWith('Fehler beim Stoppen:', 'weg');
  });

  it('discarding removes the waiting messages from the chat', async () => {
    await boot();
    await type('eins');
    await type('zwei');
    s.discardQueue();
    expect(chat()).toEqual(['user:eins']);
  });

  it('a text that left the list before a stop, while its session is being created, is not sent', async () => {
    let release!: () => void;
    await boot({ create_session: () => new Promise((r) => (release = () => r({ id: 'N' }))) }, null);
    s.isProcessing.set(true);
    await type('wartend');
    s.isProcessing.set(false);
    await settle();
    await s.stopAgents();
    release();
    await settle();
    expect(sent()).toEqual([]);
    expect(saved()).toEqual([]);
  });
});

describe('edit, regenerate, compaction, sessions', () => {
  it('editing cuts the later messages, stores the edited one and sends it', async () => {
    await boot();
    s.setMessagesFromDb(['a', 'b', 'c', 'd', 'e'].map((c, i) => ({
      id: c, session_id: 'S1', role: i % 2 ? 'assistant' : 'user', content: c, model: null, agent_id: null, timestamp: '2026-01-01T00:00:00Z'
    })));
    await s.editAndResend('c', '  neu  ');
    expect(chat()).toEqual(['user:a', 'assistant:b', 'user:neu']);
    expect([saved(), sent()]).toEqual([['neu'], ['neu']]);
  });

  it('regenerating sends the user text before the answer again without storing it', async () => {
    await boot();
    s.addMessage('user', 'Frage');
    s.addMessage('assistant', 'alt');
    await settle();
    shell.calls.length = 0;
    await s.regenerateAnswer(1);
    expect([chat(), sent(), saved()]).toEqual([['user:Frage'], ['Frage'], []]);
  });

  it.each<[string, CommandFn | undefined, number, string[], string[]]>([
    ['the archive written first, then the compaction', undefined, 12, ['extract_context_before_compacting', 'compact_session'],
      ['system:📦 Compacting: 12 ältere Nachrichten wurden zusammengefasst. Die letzten 30 bleiben erhalten. Kritischer Kontext wurde archiviert.']],
    ['no compaction when the archive fails', () => { throw 'kaputt'; }, 12, ['extract_context_before_compacting'],
      ['system:⚠️ Compacting abgebrochen: Kritischer Kontext konnte nicht archiviert werden - kaputt']],
    ['nothing folded is said so', undefined, 0, ['extract_context_before_compacting', 'compact_session'],
      ['system:📦 Compacting: Keine älteren Nachrichten zusammengefasst. Die Session hat nicht mehr als 30 Nachrichten.']]
  ])('compaction: %s', async (_n, extract, folded, calls, added) => {
    await boot({ compact_session: () => folded, ...(extract ? { extract_context_before_compacting: extract } : {}) });
    s.addMessage('user', 'x');
    shell.calls.length = 0;
    await s.compactConversation();
    expect(shell.calls.map((c) => c[0]).filter((n) => n !== 'save_message')).toEqual(calls);
    expect(shell.calls[0][1]).toEqual({ sessionId: 'S1', messagesJson: '[{"role":"user","content":"x"}]' });
    expect(chat().slice(1)).toEqual(added);
  });

  it('choosing a session resumes it and shows its messages and totals', async () => {
    await boot({
      resume_session: (a) => ({ id: a.id, title: 't', token_input: 5, token_output: 6, cost_usd: 0.5, message_count: 2, created_at: '' }),
      load_messages: () => [{ id: 'm', session_id: 'S7', role: 'user', content: 'alt', model: '', agent_id: 'x', timestamp: '2026-04-21T12:00:00.5+02:00' }]
    });
    s.addMessage('user', 'vorher');
    await s.chooseSession('S7');
    expect(get(s.currentSessionId)).toBe('S7');
    expect(get(s.messages)).toEqual([{ id: 'm', role: 'user', content: 'alt', agentId: 'x', timestamp: new Date('2026-04-21T10:00:00.500Z') }]);
    expect(get(s.sessionStats)).toEqual({ totalTokensIn: 5, totalTokensOut: 6, totalCost: 0.5, messageCount: 2 });
  });

  it('a failed message load keeps the chosen session with an empty chat; a failed resume changes nothing', async () => {
    await boot({
      resume_session: (a) => {
        if (a.id === 'weg') throw 'Session nicht gefunden';
        return { id: a.id, title: 't', token_input: 0, token_output: 0, cost_usd: 0, message_count: 3, created_at: '' };
      },
      load_messages: () => {
        throw 'Datenbank gesperrt';
      }
    });
    s.addMessage('user', 'vorher');
    await expect(s.chooseSession('weg')).rejects.toBe('Session nicht gefunden');
    expect([get(s.currentSessionId), get(s.messages).length]).toEqual(['S1', 1]);
    await s.chooseSession('S8');
    expect([get(s.currentSessionId), get(s.messages), get(s.sessionStats).messageCount]).toEqual(['S8', [], 3]);
    expect(console.error).toHaveBeenCalledWith('Fehler beim Laden der Nachrichten:', 'Datenbank gesperrt');
  });

  it('toDbMessage writes the stored form', async () => {
    await boot();
    const m = { id: 'i', role: 'assistant', content: 'c', timestamp: new Date('2026-04-21T10:00:00Z'), model: '', agentId: '' };
    expect(s.toDbMessage(m, 'S')).toEqual({
      id: 'i', session_id: 'S', role: 'assistant', content: 'c', model: null, agent_id: null, timestamp: '2026-04-21T10:00:00.000Z'
    });
  });

  it('resetChatState empties the chat state', async () => {
    await boot();
    await deliver(['agent-started', { id: 'a' }], ['tool-start', { id: 't' }]);
    s.resetChatState();
    expect([get(s.messages), get(s.agents), get(s.recentToolCalls), get(s.isProcessing)]).toEqual([[], [], [], false]);
  });
});
