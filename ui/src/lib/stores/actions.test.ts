import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeShell, quietConsole, settle, type CommandFn, type FakeShell } from '$lib/tests/fake-shell';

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
    expect(shell.calls.map((c) => c[0])).toEqual([
      'create_session',
      'fire_hook',
      'get_session_hints',
      'save_message',
      'send_message'
    ]);
    expect(shell.called('create_session')[0][1]).toEqual({
      title: expect.stringMatching(/^Session \d{1,2}\.\d{1,2}\.\d{4} \d\d:\d\d$/)
    });
    expect(get(s.currentSessionId)).toBe('NEU');
    expect(shell.called('save_message')[0][1].message.session_id).toBe('NEU');
  });

  it('a failed session creation shows the error and sends nothing', async () => {
    await boot(
      {
        create_session: () => {
          throw 'DB voll';
        }
      },
      null
    );
    await type('Frage');
    expect(chat()).toEqual(['system:Fehler: Konnte keine Session erstellen - DB voll']);
    expect(sent()).toEqual([]);
    expect(get(s.currentInput)).toBe('Frage');
  });

  it('a failed send shows the error and ends the working state', async () => {
    await boot({
      send_message: () => {
        throw 'Bridge nicht verbunden';
      }
    });
    await type('Frage');
    expect(chat()).toEqual(['user:Frage', 'system:Fehler: Bridge nicht verbunden']);
    expect(get(s.isProcessing)).toBe(false);
    // The list watcher stores the system note too.
    expect(saved()).toEqual(['Frage', 'Fehler: Bridge nicht verbunden']);
  });
});

describe('the waiting list', () => {
  const answer = (id: string, text: string): Array<[string, unknown]> => [
    ['agent-started', { id }],
    ['claude-text', { text }],
    ['claude-result', { text: '' }],
    ['agent-stopped', { id }]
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
    await deliver(
      ['agent-started', { id: 'main' }],
      ['claude-text', { text: 'A3' }],
      ['claude-result', { text: '' }],
      ['agent-stopped', { id: 'main' }]
    );
    expect(chat()).toEqual(['user:eins', 'assistant:A1', 'user:zwei', 'assistant:A2', 'user:drei', 'assistant:A3']);
    expect(saved()).toEqual(['eins', 'A1', 'zwei', 'A2', 'drei', 'A3']);
    // Stored, the conversation keeps that order: each message's time is when it was sent.
    const times = get(s.messages).map((m) => m.timestamp.getTime());
    expect(times).toEqual([...times].sort((a, b) => a - b));
  });

  it('the stop empties the list and the working state even when the backend fails', async () => {
    await boot({
      stop_all_agents: () => {
        throw 'weg';
      }
    });
    await type('eins');
    await type('zwei');
    await s.stopAgents();
    await settle();
    expect([get(s.messageQueue), get(s.isProcessing), sent()]).toEqual([[], false, ['eins']]);
    expect(console.error).toHaveBeenCalledWith('Fehler beim Stoppen:', 'weg');
  });

  it('a stop the backend never confirms still ends the answer, stored, and the next goes to its own session', async () => {
    await boot({
      stop_all_agents: () => {
        throw 'weg';
      }
    });
    await type('eins');
    await deliver(['agent-started', { id: 'a1' }], ['claude-text', { text: 'halb' }]);
    await s.stopAgents();
    await settle();
    s.currentSessionId.set('S2');
    s.resetChatState();
    await type('zwei');
    await deliver(
      ['agent-started', { id: 'a2' }],
      ['claude-text', { text: 'B' }],
      ['claude-result', { text: '' }],
      ['agent-stopped', { id: 'a2' }]
    );
    expect(shell.called('save_message').map((c) => `${c[1].message.session_id}:${c[1].message.content}`)).toEqual([
      'S1:eins',
      'S1:halb',
      'S2:zwei',
      'S2:B'
    ]);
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
    s.setMessagesFromDb(
      ['a', 'b', 'c', 'd', 'e'].map((c, i) => ({
        id: c,
        session_id: 'S1',
        role: i % 2 ? 'assistant' : 'user',
        content: c,
        model: null,
        agent_id: null,
        timestamp: '2026-01-01T00:00:00Z'
      }))
    );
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
    [
      'the archive written first, then the compaction',
      undefined,
      12,
      ['extract_context_before_compacting', 'compact_session'],
      [
        'system:📦 Compacting: 12 ältere Nachrichten wurden zusammengefasst. Die letzten 30 bleiben erhalten. Kritischer Kontext wurde archiviert.'
      ]
    ],
    [
      'no compaction when the archive fails',
      () => {
        throw 'kaputt';
      },
      12,
      ['extract_context_before_compacting'],
      ['system:⚠️ Compacting abgebrochen: Kritischer Kontext konnte nicht archiviert werden - kaputt']
    ],
    [
      'nothing folded is said so',
      undefined,
      0,
      ['extract_context_before_compacting', 'compact_session'],
      [
        'system:📦 Compacting: Keine älteren Nachrichten zusammengefasst. Die Session hat nicht mehr als 30 Nachrichten.'
      ]
    ]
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
      resume_session: (a) => ({
        id: a.id,
        title: 't',
        token_input: 5,
        token_output: 6,
        cost_usd: 0.5,
        message_count: 2,
        created_at: ''
      }),
      load_messages: () => [
        {
          id: 'm',
          session_id: 'S7',
          role: 'user',
          content: 'alt',
          model: '',
          agent_id: 'x',
          timestamp: '2026-04-21T12:00:00.5+02:00'
        }
      ]
    });
    s.addMessage('user', 'vorher');
    await s.chooseSession('S7');
    expect(get(s.currentSessionId)).toBe('S7');
    expect(get(s.messages)).toEqual([
      { id: 'm', role: 'user', content: 'alt', agentId: 'x', timestamp: new Date('2026-04-21T10:00:00.500Z') }
    ]);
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
    const m = {
      id: 'i',
      role: 'assistant',
      content: 'c',
      timestamp: new Date('2026-04-21T10:00:00Z'),
      model: '',
      agentId: ''
    };
    expect(s.toDbMessage(m, 'S')).toEqual({
      id: 'i',
      session_id: 'S',
      role: 'assistant',
      content: 'c',
      model: null,
      agent_id: null,
      timestamp: '2026-04-21T10:00:00.000Z'
    });
  });

  it('resetChatState empties the chat state; a running answer keeps its run and the working state', async () => {
    await boot();
    await deliver(
      ['agent-started', { id: 'a' }],
      ['tool-start', { id: 't' }],
      ['claude-result', { text: 'A' }],
      ['agent-stopped', { id: 'a' }]
    );
    await deliver(['tool-start', { id: 't2' }]);
    s.resetChatState();
    expect([get(s.messages), get(s.agents), get(s.recentToolCalls), get(s.isProcessing)]).toEqual([[], [], [], false]);

    await deliver(['agent-started', { id: 'b' }], ['tool-start', { id: 't3' }]);
    s.resetChatState();
    expect([
      get(s.messages),
      get(s.agents).map((a) => a.id),
      get(s.recentToolCalls).map((c) => c.id),
      get(s.isProcessing)
    ]).toEqual([[], ['b'], ['t3'], true]);
  });
});

// A small stand-in for the stored sessions: messages by session (replaced by id, as the backend
// does), the Claude session ids and the totals the page writes.
function storedSessions(ids: string[]) {
  const rows = new Map<string, any>();
  const claude = new Map<string, string>();
  const totals = new Map<string, any>();
  const session = (id: string) => ({
    id,
    title: id,
    token_input: 0,
    token_output: 0,
    cost_usd: 0,
    message_count: 0,
    created_at: ''
  });
  return {
    commands: {
      resume_session: (a: any) => {
        if (!ids.includes(a.id)) throw `Session ${a.id} nicht gefunden`;
        return session(a.id);
      },
      load_messages: (a: any) => [...rows.values()].filter((m) => m.session_id === a.sessionId),
      save_message: (a: any) => {
        rows.set(a.message.id, a.message);
        return null;
      },
      set_claude_session_id: (a: any) => {
        claude.set(a.sessionId, a.claudeSessionId);
        return null;
      },
      update_session_stats: (a: any) => {
        totals.set(a.sessionId, a);
        return null;
      }
    } satisfies Record<string, CommandFn>,
    stored: (id: string) => [...rows.values()].filter((m) => m.session_id === id).map((m) => `${m.role}:${m.content}`),
    claude,
    totals
  };
}

describe('an answer belongs to the session it was asked in', () => {
  const sends = () => shell.called('send_message').map((c) => `${c[1].sessionId}:${c[1].message}`);

  it('choosing another session while it runs: it goes on and ends there, and coming back shows it', async () => {
    const db = storedSessions(['S1', 'S2']);
    await boot(db.commands);
    await type('Frage A');
    await deliver(['agent-started', { id: 'a1' }], ['claude-text', { text: 'Teil ' }]);
    await s.chooseSession('S2');
    // Claude still works, but not on the session shown: nothing of it shows here.
    expect([chat(), get(s.isProcessing), get(s.answerElsewhere)]).toEqual([[], true, true]);
    await deliver(['claude-text', { text: 'zwei' }]);
    expect(chat()).toEqual([]);
    await s.chooseSession('S1');
    expect([chat(), get(s.answerElsewhere)]).toEqual([['user:Frage A', 'assistant:Teil zwei'], false]);
    await s.chooseSession('S2');
    await deliver(
      ['claude-result', { text: '', session_id: 'cs-A', tokens: { input: 10, output: 2 }, cost: 0.5 }],
      ['agent-stopped', { id: 'a1' }]
    );

    expect(db.stored('S1')).toEqual(['user:Frage A', 'assistant:Teil zwei']);
    expect(db.stored('S2')).toEqual([]);
    expect([...db.claude]).toEqual([['S1', 'cs-A']]);
    // The totals shown are the chosen session's; the backend counted the answer into its own.
    expect(get(s.sessionStats)).toEqual({ totalTokensIn: 0, totalTokensOut: 0, totalCost: 0, messageCount: 0 });
    expect([...db.totals.keys()]).toEqual([]);
    expect([chat(), get(s.isProcessing), get(s.answerElsewhere)]).toEqual([[], false, false]);
    await s.chooseSession('S1');
    expect(chat()).toEqual(['user:Frage A', 'assistant:Teil zwei']);
    expect(sends()).toEqual(['S1:Frage A']);
  });

  it('a message typed in another session meanwhile waits there and goes out there after the answer', async () => {
    const db = storedSessions(['S1', 'S2']);
    await boot(db.commands);
    await type('Frage A');
    await deliver(['agent-started', { id: 'a1' }], ['claude-text', { text: 'A' }]);
    await s.chooseSession('S2');
    await type('Frage B');
    expect([chat(), get(s.messageQueue)]).toEqual([['user:Frage B (wartet)'], ['Frage B']]);
    expect(sends()).toEqual(['S1:Frage A']);
    await deliver(['claude-result', { text: '' }], ['agent-stopped', { id: 'a1' }]);
    expect(sends()).toEqual(['S1:Frage A', 'S2:Frage B']);
    await deliver(
      ['agent-started', { id: 'b1' }],
      ['claude-text', { text: 'B' }],
      ['claude-result', { text: '' }],
      ['agent-stopped', { id: 'b1' }]
    );
    expect([db.stored('S1'), db.stored('S2')]).toEqual([
      ['user:Frage A', 'assistant:A'],
      ['user:Frage B', 'assistant:B']
    ]);
    expect(chat()).toEqual(['user:Frage B', 'assistant:B']);
  });

  it('a waiting message is never sent into another session: it goes out in its own', async () => {
    const db = storedSessions(['S1', 'S2']);
    await boot(db.commands);
    await type('eins');
    await deliver(['agent-started', { id: 'a1' }], ['claude-text', { text: 'A1' }]);
    await type('zwei');
    await s.chooseSession('S2');
    expect([chat(), get(s.messageQueue)]).toEqual([[], []]);
    await s.chooseSession('S1');
    expect([chat(), get(s.messageQueue)]).toEqual([['user:eins', 'assistant:A1', 'user:zwei (wartet)'], ['zwei']]);
    await s.chooseSession('S2');
    await deliver(['claude-result', { text: '' }], ['agent-stopped', { id: 'a1' }]);
    expect(sends()).toEqual(['S1:eins', 'S1:zwei']);
    await deliver(
      ['agent-started', { id: 'a2' }],
      ['claude-text', { text: 'A2' }],
      ['claude-result', { text: '' }],
      ['agent-stopped', { id: 'a2' }]
    );
    expect(db.stored('S1')).toEqual(['user:eins', 'assistant:A1', 'user:zwei', 'assistant:A2']);
    expect([db.stored('S2'), chat()]).toEqual([[], []]);
  });

  it('the stop drops the waiting messages of every session', async () => {
    await boot({
      ...storedSessions(['S1', 'S2']).commands,
      stop_all_agents: () => (shell.deliver(['agents-stopped', null]), null)
    });
    await type('eins');
    await deliver(['agent-started', { id: 'a1' }]);
    await type('zwei');
    await s.chooseSession('S2');
    await type('drei');
    await s.stopAgents();
    await settle();
    expect([sends(), get(s.messageQueue), chat(), get(s.isProcessing)]).toEqual([['S1:eins'], [], [], false]);
    await s.chooseSession('S1');
    expect(chat()).toEqual(['user:eins']);
  });

  it('what a stop leaves shown is stored in its session, once', async () => {
    const db = storedSessions(['S1', 'S2']);
    await boot({ ...db.commands, stop_all_agents: () => (shell.deliver(['agents-stopped', null]), null) });
    await type('Frage');
    await deliver(['agent-started', { id: 'a1' }], ['claude-text', { text: 'Halb fert' }]);
    await s.chooseSession('S2');
    await s.stopAgents();
    await settle();
    await s.chooseSession('S1');
    expect(db.stored('S1')).toEqual(['user:Frage', 'assistant:Halb fert']);
    expect(chat()).toEqual(['user:Frage', 'assistant:Halb fert']);
    expect(shell.called('save_message')).toHaveLength(2);
  });

  it('an answer ending while its session loads is shown all the same', async () => {
    const db = storedSessions(['S1', 'S2']);
    let loaded!: () => void;
    await boot({
      ...db.commands,
      load_messages: (a: any) => {
        const rows = db.commands.load_messages(a);
        return a.sessionId === 'S1' ? new Promise((r) => (loaded = () => r(rows))) : rows;
      }
    });
    await type('Frage');
    await deliver(['agent-started', { id: 'a1' }], ['claude-text', { text: 'Antwort' }]);
    await s.chooseSession('S2');
    const back = s.chooseSession('S1');
    await settle();
    // The rows were read before the answer was stored; the answer ends before they arrive.
    await deliver(['claude-result', { text: '' }], ['agent-stopped', { id: 'a1' }]);
    loaded();
    await back;
    expect(chat()).toEqual(['user:Frage', 'assistant:Antwort']);
  });

  it('typing on after Enter: the text is taken and the box emptied at once', async () => {
    let created!: () => void;
    await boot({ create_session: () => new Promise((r) => (created = () => r({ id: 'NEU' }))) }, null);
    s.currentInput.set('erste');
    const first = s.sendInput();
    expect(get(s.currentInput)).toBe('');
    s.currentInput.set('zweite schnell');
    await settle();
    created();
    await first;
    await settle();
    expect([get(s.currentInput), sent()]).toEqual(['zweite schnell', ['erste']]);
    // Enter again: Claude is busy with the first, so the second waits instead of going alongside.
    await s.sendInput();
    expect([chat(), sent()]).toEqual([['user:erste', 'user:zweite schnell (wartet)'], ['erste']]);
  });

  it('a failed session start puts the text back before what was typed since', async () => {
    let fail!: () => void;
    await boot({ create_session: () => new Promise((_r, reject) => (fail = () => reject('DB voll'))) }, null);
    s.currentInput.set('erste');
    const first = s.sendInput();
    s.currentInput.set('danach');
    fail();
    await first;
    expect(get(s.currentInput)).toBe('erste\ndanach');
    expect(get(s.isProcessing)).toBe(false);
  });

  it('back in the main window the chat shows the conversation as stored', async () => {
    const db = storedSessions(['S1']);
    await boot(db.commands);
    // The detached window asked; this window saw only the answer, and stored it.
    await db.commands.save_message({
      message: {
        id: 'q',
        session_id: 'S1',
        role: 'user',
        content: 'Frage von drüben',
        model: null,
        agent_id: null,
        timestamp: '2026-01-01T00:00:00.000Z'
      }
    });
    await deliver(
      ['agent-started', { id: 'a1' }],
      ['claude-text', { text: 'Antwort' }],
      ['claude-result', { text: '' }],
      ['agent-stopped', { id: 'a1' }]
    );
    expect(chat()).toEqual(['assistant:Antwort']);
    await s.reloadConversation();
    expect(chat()).toEqual(['user:Frage von drüben', 'assistant:Antwort']);
    expect(shell.called('save_message')).toHaveLength(1);
  });
});

describe('an answer still running after a reload', () => {
  it.each<[string, string, string[], string[]]>([
    [
      'of the session shown is shown, streams on and is stored with its whole text',
      'S1',
      ['user:Frage', 'assistant:Schon da und mehr'],
      ['user:Frage', 'assistant:Schon da und mehr!']
    ],
    ['of another session is stored there and not shown', 'S9', ['user:Frage'], ['user:Frage']]
  ])('%s', async (_n, session, shownAfter, storedS1) => {
    const db = storedSessions(['S1', 'S9']);
    await boot({ ...db.commands, get_running_answer: () => ({ session_id: session, text: 'Schon da' }) });
    await db.commands.save_message({
      message: {
        id: 'q',
        session_id: 'S1',
        role: 'user',
        content: 'Frage',
        model: null,
        agent_id: null,
        timestamp: '2026-01-01T00:00:00.000Z'
      }
    });
    await s.reloadConversation();
    await s.takeUpRunningAnswer();
    expect([get(s.isProcessing), get(s.answerElsewhere)]).toEqual([true, session !== 'S1']);
    await deliver(['claude-text', { text: ' und mehr' }]);
    expect(chat()).toEqual(shownAfter);
    await deliver(['claude-result', { text: 'Schon da und mehr!', session_id: 'cs' }], ['agent-stopped', { id: 'a1' }]);
    expect([db.stored('S1'), get(s.isProcessing)]).toEqual([storedS1, false]);
    if (session === 'S9') expect(db.stored('S9')).toEqual(['assistant:Schon da und mehr!']);
    expect([...db.claude]).toEqual([[session, 'cs']]);
  });

  it('an answer this page began itself goes on as it is', async () => {
    await boot({ get_running_answer: () => ({ session_id: 'S1', text: 'alt' }) });
    await type('Frage');
    await deliver(['agent-started', { id: 'a1' }], ['claude-text', { text: 'neu' }]);
    await s.takeUpRunningAnswer();
    expect(chat()).toEqual(['user:Frage', 'assistant:neu']);
  });

  it('no answer running: nothing changes', async () => {
    await boot();
    await s.takeUpRunningAnswer();
    expect([chat(), get(s.isProcessing)]).toEqual([[], false]);
  });

  it('takes up the agents at work on it, which then stop as reported', async () => {
    await boot({
      get_running_answer: () => ({ session_id: 'S1', text: 'Schon da' }),
      get_agent_status: () => [{ id: 'main-1', agent_type: 'main', status: 'active', task: 'Analyse', tool_calls: 0 }]
    });
    await s.takeUpRunningAnswer();
    await settle();
    expect(get(s.agents).map((a) => [a.id, a.type, a.status, a.task])).toEqual([
      ['main-1', 'main', 'active', 'Analyse']
    ]);
    expect(get(s.agentCount).active).toBe(1);
    await deliver(['claude-result', { text: 'Schon da!' }], ['agent-stopped', { id: 'main-1' }]);
    expect([get(s.agentCount).active, get(s.agents).length, get(s.isProcessing)]).toEqual([0, 1, false]);
  });
});
