import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { quietConsole, settle, type CommandFn, type FakeShell } from '$lib/tests/fake-shell';
import { bootStores, deliverEach, endStores, type Stores } from '$lib/tests/stores';
import { messageCommands } from '$lib/tests/stored-messages';

let shell: FakeShell;
let s: Stores;

async function boot(commands: Record<string, CommandFn> = {}, sessionId: string | null = 'S1', label = 'main') {
  ({ shell, s } = await bootStores(commands, { label, sessionId }));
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

const deliver = (...events: Array<[string, unknown]>) => deliverEach(shell, events);

beforeEach(quietConsole);
afterEach(async () => {
  await endStores();
  vi.restoreAllMocks();
});

describe('sending', () => {
  it('a direct send shows the user message and asks the backend, which stores it under its id', async () => {
    await boot();
    await type('  Hallo  ');
    expect(chat()).toEqual(['user:Hallo']);
    expect(shell.calls).toEqual([
      ['send_message', { message: 'Hallo', sessionId: 'S1', messageId: get(s.messages)[0].id }]
    ]);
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
    expect(shell.calls.map((c) => c[0])).toEqual(['create_session', 'fire_hook', 'get_session_hints', 'send_message']);
    expect(shell.called('create_session')[0][1]).toEqual({
      title: expect.stringMatching(/^Session \d{1,2}\.\d{1,2}\.\d{4} \d\d:\d\d$/)
    });
    expect(get(s.currentSessionId)).toBe('NEU');
    expect(shell.called('send_message')[0][1].sessionId).toBe('NEU');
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
    // The list watcher stores the system note; the question is the backend's to store.
    expect(saved()).toEqual(['Fehler: Bridge nicht verbunden']);
  });
});

// What the backend says of the conversation.
const begun = (answer: string, question: string, session = 'S1'): [string, unknown] => [
  'answer-started',
  { answer_id: answer, question_id: question, session_id: session }
];
const ended = (answer: string, question: string, text: string, session = 'S1'): [string, unknown] => [
  'answer-ended',
  {
    answer_id: answer,
    question_id: question,
    session_id: session,
    text,
    reason: 'result',
    notice_id: null,
    notice: null
  }
];
const waitingRows = (...rows: Array<[string, string, string]>): [string, unknown] => [
  'waiting-changed',
  rows.map(([id, message, session_id]) => ({ id, message, session_id, created_at: '2026-01-04T09:05:00.000+01:00' }))
];
const idOf = (content: string) => get(s.messages).find((m) => m.content === content)!.id;

describe('the waiting list', () => {
  it('a text sent while an answer runs shows as waiting and goes to the backend, which keeps it', async () => {
    await boot();
    await type('Eins');
    await deliver(begun('A1', idOf('Eins')), ['agent-started', { id: 'a1' }], ['claude-text', { text: 'Antwort' }]);
    await type('Zwei');
    expect(chat()).toEqual(['user:Eins', 'assistant:Antwort', 'user:Zwei (wartet)']);
    expect(shell.called('send_message').map((c) => [c[1].message, c[1].messageId])).toEqual([
      ['Eins', idOf('Eins')],
      ['Zwei', idOf('Zwei')]
    ]);
    expect(saved()).toEqual([]);
    // The backend lists it, ends the first answer, and sends it: it no longer waits.
    await deliver(waitingRows([idOf('Zwei'), 'Zwei', 'S1']));
    expect(get(s.messageQueue)).toEqual(['Zwei']);
    await deliver(ended('A1', idOf('Eins'), 'Antwort'), begun('A2', idOf('Zwei')), waitingRows());
    expect([chat(), get(s.messageQueue), get(s.isProcessing)]).toEqual([
      ['user:Eins', 'assistant:Antwort', 'user:Zwei'],
      [],
      true
    ]);
    await deliver(
      ['agent-started', { id: 'a1' }],
      ['claude-text', { text: 'Zweite' }],
      ended('A2', idOf('Zwei'), 'Zweite')
    );
    expect([chat(), get(s.isProcessing)]).toEqual([
      ['user:Eins', 'assistant:Antwort', 'user:Zwei', 'assistant:Zweite'],
      false
    ]);
  });

  it('the stop and the pill ask the backend; what is typed stays', async () => {
    await boot();
    await type('Eins');
    await deliver(begun('A1', idOf('Eins')), ['agent-started', { id: 'a1' }]);
    s.currentInput.set('halb getippt');
    await s.discardQueue();
    await s.stopAgents();
    expect(shell.calls.map((c) => c[0])).toEqual(['send_message', 'discard_waiting_messages', 'stop_all_agents']);
    expect(shell.called('discard_waiting_messages')[0][1]).toEqual({ sessionId: 'S1' });
    expect(get(s.currentInput)).toBe('halb getippt');
  });

  it('a waiting question that leaves the list unsent leaves the chat', async () => {
    await boot();
    await type('Eins');
    await deliver(begun('A1', idOf('Eins')));
    await type('Zwei');
    const zwei = idOf('Zwei');
    await deliver(waitingRows([zwei, 'Zwei', 'S1']), waitingRows());
    expect(chat()).toEqual(['user:Eins']);
  });

  it("the waiting questions of another window's session show there, not here", async () => {
    await boot();
    await deliver(waitingRows(['w1', 'Von drüben', 'S2'], ['w2', 'Hier', 'S1']));
    expect([chat(), get(s.messageQueue)]).toEqual([['user:Hier (wartet)'], ['Hier']]);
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
      ...messageCommands(() => [
        {
          id: 'm',
          session_id: 'S7',
          role: 'user',
          content: 'alt',
          model: '',
          agent_id: 'x',
          timestamp: '2026-04-21T12:00:00.5+02:00'
        }
      ])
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
      load_message_page: () => {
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

  // Sessions chosen one right after the other: the backend resumes them in turn, a choice
  // overtaken while it waits is not made, and the chat and the backend both end on the last.
  it('choices made quickly go to the backend in turn and end on the last one', async () => {
    const held: Array<() => void> = [];
    await boot({
      resume_session: (a) =>
        new Promise((r) =>
          held.push(() =>
            r({ id: a.id, title: 't', token_input: 0, token_output: 0, cost_usd: 0, message_count: 0, created_at: '' })
          )
        ),
      load_message_page: () => ({ messages: [], older: 0 })
    });
    const choices = [s.chooseSession('S2')];
    await settle();
    choices.push(s.chooseSession('S3'), s.chooseSession('S4'));
    await settle();
    expect(shell.called('resume_session').map((c) => c[1].id)).toEqual(['S2']);
    held[0]();
    await settle();
    expect(shell.called('resume_session').map((c) => c[1].id)).toEqual(['S2', 'S4']);
    held[1]();
    expect(await Promise.all(choices)).toEqual([true, false, true]);
    expect(get(s.currentSessionId)).toBe('S4');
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

    await deliver(begun('A2', 'q2'), ['agent-started', { id: 'b' }], ['tool-start', { id: 't3' }]);
    s.resetChatState();
    expect([
      get(s.messages),
      get(s.agents).map((a) => a.id),
      get(s.recentToolCalls).map((c) => c.id),
      get(s.isProcessing)
    ]).toEqual([[], ['b'], ['t3'], true]);
  });
});

// A small stand-in for the stored sessions: messages by session (replaced by id), as the backend
// keeps them.
function storedSessions(ids: string[]) {
  const rows = new Map<string, any>();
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
      ...messageCommands(() => [...rows.values()]),
      save_message: (a: any) => {
        rows.set(a.message.id, a.message);
        return null;
      }
    } satisfies Record<string, CommandFn>,
    // What the backend stores.
    store: (id: string, session_id: string, role: string, content: string) =>
      rows.set(id, {
        id,
        session_id,
        role,
        content,
        model: null,
        agent_id: null,
        timestamp: '2026-01-01T00:00:00.000Z'
      })
  };
}

describe('an answer belongs to the session it was asked in', () => {
  it('choosing another session while it runs: it goes on there, and coming back shows it', async () => {
    const db = storedSessions(['S1', 'S2']);
    await boot(db.commands);
    await type('Frage A');
    db.store(idOf('Frage A'), 'S1', 'user', 'Frage A');
    await deliver(begun('A1', idOf('Frage A')), ['agent-started', { id: 'a1' }], ['claude-text', { text: 'Teil ' }]);
    await s.chooseSession('S2');
    // Claude still works, but not on the session shown: nothing of it shows here.
    expect([chat(), get(s.isProcessing), get(s.answerElsewhere)]).toEqual([[], true, true]);
    await deliver(['claude-text', { text: 'zwei' }], ['claude-result', { tokens: { input: 10, output: 2 } }]);
    expect([chat(), get(s.sessionStats).messageCount]).toEqual([[], 0]);
    await s.chooseSession('S1');
    expect([chat(), get(s.answerElsewhere)]).toEqual([['user:Frage A', 'assistant:Teil zwei'], false]);
    await s.chooseSession('S2');
    await deliver(ended('A1', 'q', 'Teil zwei'));
    expect([chat(), get(s.isProcessing), get(s.answerElsewhere)]).toEqual([[], false, false]);
    expect(saved()).toEqual([]);
  });

  it('an answer ending while its session loads is shown all the same', async () => {
    const db = storedSessions(['S1', 'S2']);
    let loaded!: () => void;
    await boot({
      ...db.commands,
      load_message_page: (a: any) => {
        const rows = db.commands.load_message_page(a);
        return a.sessionId === 'S1' ? new Promise((r) => (loaded = () => r(rows))) : rows;
      }
    });
    await type('Frage');
    db.store(idOf('Frage'), 'S1', 'user', 'Frage');
    await deliver(begun('A1', idOf('Frage')), ['agent-started', { id: 'a1' }], ['claude-text', { text: 'Antwort' }]);
    await s.chooseSession('S2');
    const back = s.chooseSession('S1');
    await settle();
    // The rows were read before the answer was stored; the answer ends before they arrive.
    await deliver(ended('A1', 'q', 'Antwort'));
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
    // Enter again: Claude is busy with the first, so the second shows as waiting.
    await s.sendInput();
    expect([chat(), sent()]).toEqual([
      ['user:erste', 'user:zweite schnell (wartet)'],
      ['erste', 'zweite schnell']
    ]);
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
    // The detached window asked; this window saw only the answer, which the backend stored.
    db.store('q', 'S1', 'user', 'Frage von drüben');
    await deliver(begun('A1', 'q'), ['agent-started', { id: 'a1' }], ['claude-text', { text: 'Antwort' }]);
    db.store('A1', 'S1', 'assistant', 'Antwort');
    await deliver(ended('A1', 'q', 'Antwort'));
    expect(chat()).toEqual(['assistant:Antwort']);
    await s.reloadConversation();
    expect(chat()).toEqual(['user:Frage von drüben', 'assistant:Antwort']);
    expect(shell.called('save_message')).toHaveLength(0);
  });
});

describe('an answer still running after a reload', () => {
  const running = (session: string) => ({ session_id: session, text: 'Schon da', question_id: 'q', answer_id: 'A1' });

  it.each<[string, string, string[]]>([
    ['of the session shown is shown and streams on', 'S1', ['user:Frage', 'assistant:Schon da und mehr']],
    ['of another session is not shown', 'S9', ['user:Frage']]
  ])('%s', async (_n, session, shownAfter) => {
    const db = storedSessions(['S1', 'S9']);
    await boot({ ...db.commands, get_running_answer: () => running(session), get_waiting_messages: () => [] });
    db.store('q', 'S1', 'user', 'Frage');
    await s.reloadConversation();
    await s.takeUpRunningAnswer();
    expect([get(s.isProcessing), get(s.answerElsewhere)]).toEqual([true, session !== 'S1']);
    await deliver(['claude-text', { text: ' und mehr' }]);
    expect(chat()).toEqual(shownAfter);
    await deliver(ended('A1', 'q', 'Schon da und mehr!', session));
    expect([get(s.isProcessing), saved()]).toEqual([false, []]);
  });

  it('the waiting questions show as waiting, below the answer', async () => {
    await boot({
      get_running_answer: () => running('S1'),
      get_waiting_messages: () => [
        { id: 'w', message: 'Danach', session_id: 'S1', created_at: '2026-01-04T09:05:00.000+01:00' }
      ]
    });
    await s.takeUpRunningAnswer();
    expect([chat(), get(s.messageQueue)]).toEqual([['assistant:Schon da', 'user:Danach (wartet)'], ['Danach']]);
  });

  it('an answer that ended before the reply came is not taken up', async () => {
    let reply!: () => void;
    await boot({
      get_running_answer: () => new Promise((r) => (reply = () => r(running('S1')))),
      get_waiting_messages: () => []
    });
    const takeUp = s.takeUpRunningAnswer();
    await deliver(ended('A1', 'q', 'fertig'));
    reply();
    await takeUp;
    expect(get(s.isProcessing)).toBe(false);
  });

  it('an answer this page began itself goes on as it is', async () => {
    await boot({ get_running_answer: () => running('S1'), get_waiting_messages: () => [] });
    await type('Frage');
    await deliver(begun('A7', idOf('Frage')), ['agent-started', { id: 'a1' }], ['claude-text', { text: 'neu' }]);
    await s.takeUpRunningAnswer();
    expect(chat()).toEqual(['user:Frage', 'assistant:neu']);
  });

  it('no answer running: nothing changes', async () => {
    await boot({ get_waiting_messages: () => [] });
    await s.takeUpRunningAnswer();
    expect([chat(), get(s.isProcessing)]).toEqual([[], false]);
  });

  it('takes up the agents at work on it, which then stop as reported', async () => {
    await boot({
      get_running_answer: () => ({ session_id: 'S1', text: 'Schon da', answer_id: 'A9', question_id: 'Q9' }),
      get_waiting_messages: () => [],
      get_agent_status: () => [{ id: 'main-1', agent_type: 'main', status: 'active', task: 'Analyse', tool_calls: 0 }]
    });
    await s.takeUpRunningAnswer();
    await settle();
    expect(get(s.agents).map((a) => [a.id, a.type, a.status, a.task])).toEqual([
      ['main-1', 'main', 'active', 'Analyse']
    ]);
    expect(get(s.agentCount).active).toBe(1);
    await deliver(
      ['claude-result', { text: 'Schon da!' }],
      ['agent-stopped', { id: 'main-1' }],
      ended('A9', 'Q9', 'Schon da!')
    );
    expect([get(s.agentCount).active, get(s.agents).length, get(s.isProcessing)]).toEqual([0, 1, false]);
  });
});
