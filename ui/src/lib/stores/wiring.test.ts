import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { errorHash } from '$lib/utils/errorHash';
import { fakeShell, quietConsole, settle, type CommandFn, type FakeShell } from '$lib/tests/fake-shell';
import { bootStores, deliverEach, endStores, type Stores } from '$lib/tests/stores';

type Ev = [string, unknown];

let shell: FakeShell;
let s: Stores;

// Fresh stores and wiring per test, in a window with the given label.
async function boot(label = 'main', commands: Record<string, CommandFn> = {}, sessionId: string | null = 'S1') {
  ({ shell, s } = await bootStores(commands, { label, sessionId, watchers: false }));
  shell.calls.length = 0;
}

const run = (...events: Ev[]) => deliverEach(shell, events);

const start = (id: string, extra: object = {}): Ev => ['agent-started', { id, type: 'main', task: 't', ...extra }];
const stopped = (id: string): Ev => ['agent-stopped', { id }];
const txt = (text: string): Ev => ['claude-text', { text }];
const result = (extra: object = {}): Ev => ['claude-result', { text: '', ...extra }];
const begun = (answer = 'A1', question = 'Q1', session: string | null = 'S1'): Ev => [
  'answer-started',
  { answer_id: answer, question_id: question, session_id: session }
];
const ended = (text: string, reason = 'result', answer = 'A1', question = 'Q1', extra: object = {}): Ev => [
  'answer-ended',
  { answer_id: answer, question_id: question, session_id: 'S1', text, reason, notice_id: null, notice: null, ...extra }
];
const chat = () => get(s.messages).map((m) => [m.role, m.content]);
const saved = () => shell.called('save_message').map((c) => [c[1].message.role, c[1].message.content]);

beforeEach(quietConsole);
afterEach(async () => {
  await endStores();
  vi.restoreAllMocks();
});

describe('starting and stopping the wiring', () => {
  it('subscribes the wired events in order, once however often it starts', async () => {
    await boot();
    await s.initEventListeners();
    expect(shell.listenerCount()).toBe(17);
    for (const e of ['bridge-ready', 'session-created', 'claude-text', 'monitor'])
      expect(shell.listenerCount(e)).toBe(1);
    await Promise.all([s.initEventListeners(), s.initEventListeners()]);
    expect(shell.listenerCount()).toBe(17);
    await s.stopEventListeners();
    expect(shell.listenerCount()).toBe(0);
  });

  it('loads the newest 500 monitor events, oldest first', async () => {
    const row = (id: string, t: string, details: string | null) => ({
      id,
      timestamp: t,
      event_type: 'api',
      summary: id,
      details,
      agent_id: null,
      session_id: null,
      duration_ms: 5,
      error: null
    });
    await boot('main', {
      load_monitor_events: () => [
        row('b', '2026-01-02T00:00:00.000Z', '{"k":1}'),
        row('a', '2026-01-01T00:00:00.000Z', null)
      ]
    });
    expect(get(s.monitorEvents).map((e) => [e.id, e.details, e.durationMs, 'agentId' in e])).toEqual([
      ['a', {}, 5, false],
      ['b', { k: 1 }, 5, false]
    ]);
  });

  it('keeps the events recorded while the stored ones load', async () => {
    const row = (id: string, summary: string) => ({
      id,
      timestamp: '2026-01-01T00:00:00.000Z',
      event_type: 'api',
      summary,
      details: null,
      agent_id: null,
      session_id: null,
      duration_ms: null,
      error: null
    });
    let release: (rows: unknown[]) => void = () => {};
    vi.resetModules();
    shell = fakeShell('main', { load_monitor_events: () => new Promise((done) => (release = done)) });
    shell.install();
    s = await import('./index');
    const starting = s.initEventListeners();
    await settle();
    const live = s.recordMonitorEvent('api', 'live');
    const later = s.recordMonitorEvent('api', 'later');
    // The load already found the first live event in the database: it is listed once.
    release([row(live.id, 'live'), row('stored', 'stored')]);
    await starting;
    expect(get(s.monitorEvents).map((e) => e.summary)).toEqual(['stored', 'live', 'later']);
    expect(later.id).not.toBe(live.id);
  });

  it('listens while the stored monitor events load, and is ready once they are in', async () => {
    let release: (rows: unknown[]) => void = () => {};
    vi.resetModules();
    shell = fakeShell('main', { load_monitor_events: () => new Promise((done) => (release = done)) });
    shell.install();
    s = await import('./index');
    let ready = false;
    const starting = s.initEventListeners().then(() => (ready = true));
    await settle();
    expect(shell.listenerCount()).toBe(17);
    expect(ready).toBe(false);
    release([]);
    await starting;
    expect(ready).toBe(true);
  });

  it('a stored event with broken details leaves the list as it was', async () => {
    await boot('main', {
      load_monitor_events: () => [
        {
          id: 'x',
          timestamp: '',
          event_type: 'api',
          summary: '',
          details: '{kaputt',
          agent_id: null,
          session_id: null,
          duration_ms: null,
          error: null
        }
      ]
    });
    expect(get(s.monitorEvents)).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('Fehler beim Laden der Monitor-Events:', expect.anything());
  });
});

describe('answers', () => {
  // Each row: the events of a run, then the chat and the working state. The page stores no
  // answer: the backend does, at the answer's end.
  it.each<[string, Ev[], string[][], boolean]>([
    [
      'a plain answer',
      [begun(), start('a1'), txt('Hal'), txt('lo'), result({ model: 'opus' }), stopped('a1'), ended('Hallo')],
      [['assistant', 'Hallo']],
      false
    ],
    [
      'the result text when nothing was streamed',
      [begun(), start('a1'), result({ text: 'Aus dem Ergebnis' }), stopped('a1')],
      [['assistant', 'Aus dem Ergebnis']],
      true
    ],
    [
      "the backend's text is the whole answer at its end",
      [begun(), start('a1'), txt('Hal'), ended('Hallo, ganz')],
      [['assistant', 'Hallo, ganz']],
      false
    ],
    [
      'a sub-agent reported as agent start keeps the answer together',
      [
        begun(),
        start('a1'),
        txt('Vor '),
        start('sub1', { type: 'Explore' }),
        txt('mitten '),
        stopped('sub1'),
        txt('nach'),
        result(),
        stopped('a1')
      ],
      [['assistant', 'Vor mitten nach']],
      true
    ],
    [
      'explicit sub-agent events leave the answer alone',
      [
        begun(),
        start('a1'),
        txt('A'),
        ['subagent-started', { id: 'k', parentAgentId: 'a1' }],
        txt('B'),
        ['subagent-stopped', { id: 'k', success: true }],
        txt('C'),
        result(),
        stopped('a1'),
        ended('ABC')
      ],
      [['assistant', 'ABC']],
      false
    ],
    [
      "the daemon's stops do not end the answer: the backend's end does",
      [begun(), start('a1'), txt('A'), ['all-stopped', null], txt('B'), ['agents-stopped', null]],
      [['assistant', 'AB']],
      true
    ],
    [
      'two answers in a row get a message each',
      [
        begun('A1', 'Q1'),
        start('a1'),
        txt('eins'),
        result(),
        stopped('a1'),
        ended('eins', 'result', 'A1', 'Q1'),
        begun('A2', 'Q2'),
        start('a2'),
        txt('zwei'),
        ended('zwei', 'result', 'A2', 'Q2')
      ],
      [
        ['assistant', 'eins'],
        ['assistant', 'zwei']
      ],
      false
    ],
    [
      'an answer without an agent shows what the backend stored',
      [begun(), ended('Nur Ergebnis')],
      [['assistant', 'Nur Ergebnis']],
      false
    ],
    ['a blank answer adds nothing', [begun(), ended(' ')], [], false],
    [
      'events of no answer the backend began change no message',
      [start('a1'), txt('lose'), result({ text: 'lose' })],
      [],
      true
    ]
  ])('%s', async (_n, events, messages, processing) => {
    await boot();
    await run(...events);
    expect(chat()).toEqual(messages);
    expect(saved()).toEqual([]);
    expect(get(s.isProcessing)).toBe(processing);
  });

  it("the answer's message is the backend's, with its agent and model; the page writes no session row", async () => {
    await boot();
    await run(
      begun('A1'),
      start('a1'),
      txt('Antwort'),
      result({ model: 'claude-opus-4', session_id: 'cs-1', cost: 1 })
    );
    await run(stopped('a1'), ended('Antwort'));
    expect(get(s.messages)[0]).toMatchObject({ id: 'A1', agentId: 'a1', model: 'claude-opus-4', content: 'Antwort' });
    expect(get(s.currentModel)).toBe('claude-opus-4');
    expect(
      shell.calls.filter((c) => ['save_message', 'set_claude_session_id', 'update_session_stats'].includes(c[0]))
    ).toEqual([]);
  });

  it.each<[string, object, { in: number; out: number; cost: number; n: number }, number]>([
    [
      'tokens and cost',
      { tokens: { input: 1200, output: 300 }, cost: 0.02 },
      { in: 1200, out: 300, cost: 0.02, n: 1 },
      1200
    ],
    [
      'an input count of 0 grows the totals only',
      { tokens: { input: 0, output: 7 } },
      { in: 0, out: 7, cost: 0, n: 1 },
      0
    ],
    ['a cost alone', { cost: 0.5 }, { in: 0, out: 0, cost: 0.5, n: 1 }, 0],
    ['neither tokens nor cost', {}, { in: 0, out: 0, cost: 0, n: 0 }, 0]
  ])('session totals shown: %s', async (_n, payload, totals, context) => {
    await boot();
    await run(begun(), start('a1'), result(payload), stopped('a1'), ended(''));
    expect(get(s.sessionStats)).toEqual({
      totalTokensIn: totals.in,
      totalTokensOut: totals.out,
      totalCost: totals.cost,
      messageCount: totals.n
    });
    expect(get(s.contextUsage).inputTokens).toBe(context);
  });

  it('results faster than any store count every one in the totals shown', async () => {
    await boot();
    shell.deliver(...Array.from({ length: 300 }, (): Ev => result({ tokens: { input: 2, output: 1 }, cost: 0.01 })));
    await settle();
    expect(get(s.sessionStats).messageCount).toBe(300);
    expect(get(s.sessionStats).totalTokensIn).toBe(600);
  });

  it('an answer asked in another session stays out of the chat shown', async () => {
    await boot();
    await run(begun('A1', 'Q1', 'S2'), start('a1'), txt('fremd'), result({ tokens: { input: 5, output: 1 } }));
    expect([chat(), get(s.answerElsewhere), get(s.sessionStats).messageCount]).toEqual([[], true, 0]);
    await run(ended('fremd', 'result', 'A1', 'Q1', { session_id: 'S2' }));
    expect([chat(), get(s.isProcessing), get(s.answerElsewhere)]).toEqual([[], false, false]);
  });

  it('a lost daemon ends the answer with its notice, which the page does not store again', async () => {
    await boot();
    s.startChatWatchers();
    s.addMessage('system', 'Hinweis');
    s.addMessage('user', 'Frage');
    const notice = '⚠️ Verbindung zum Daemon verloren — die Antwort wurde abgebrochen.';
    await run(
      begun(),
      start('a1'),
      txt('bis hier'),
      ended('bis hier', 'lost', 'A1', 'Q1', { notice_id: 'N1', notice })
    );
    expect(chat()).toEqual([
      ['system', 'Hinweis'],
      ['user', 'Frage'],
      ['assistant', 'bis hier'],
      ['system', notice]
    ]);
    expect(get(s.messages)[3].id).toBe('N1');
    expect([get(s.isProcessing), get(s.processingPhase)]).toEqual([false, 'idle']);
    expect(get(s.agentCount).active).toBe(0);
    expect(saved()).toEqual([['user', 'Frage']]);
  });

  it('hands a finished answer that reads like a plan to the presentation', async () => {
    await boot();
    const plan = '# P\n\n```mermaid\ngraph TD\n```\n' + 'Plantext. '.repeat(30);
    await run(begun(), start('a1'), txt(plan), result(), stopped('a1'));
    expect(shell.calls.map((c) => c[0]).filter((n) => n.startsWith('presentation'))).toEqual([
      'presentation_clear',
      'presentation_send_slide',
      'presentation_send_slide'
    ]);
  });

  it('streamed text of one delivery is one store update that leaves earlier messages untouched', async () => {
    await boot();
    s.addMessage('user', 'Frage');
    await run(begun(), start('a1'));
    const before = get(s.messages);
    let updates = 0;
    const unsubscribe = s.messages.subscribe(() => updates++);
    updates = 0;
    shell.deliver(...Array.from({ length: 100 }, (_, i): Ev => txt(`${i},`)));
    await settle(1);
    unsubscribe();
    const after = get(s.messages);
    expect(updates).toBe(1);
    expect(after[0]).toBe(before[0]);
    expect(after[1].content).toBe(Array.from({ length: 100 }, (_, i) => `${i},`).join(''));
    expect(get(s.streamingMessageId)).toBe(after[1].id);
  });

  it('text and result delivered together: the result sees all the text', async () => {
    await boot();
    await run(begun(), start('a1'));
    shell.deliver(txt('a'), txt('b'), result({ text: 'ignoriert' }), stopped('a1'));
    await settle();
    expect(chat()).toEqual([['assistant', 'ab']]);
  });
});

describe('the waiting list', () => {
  const row = (id: string, message: string, session_id: string | null = 'S1') => ({
    id,
    message,
    session_id,
    created_at: '2026-01-04T09:05:00.000+01:00'
  });

  it("shows the backend's waiting questions of the session shown and drops those that left unsent", async () => {
    await boot();
    s.addMessage('user', 'Frage');
    await run(begun('A1', 'Q1'), start('a1'), txt('Antwort'));
    await run(['waiting-changed', [row('W1', 'Eins'), row('W2', 'Anderswo', 'S2'), row('W3', 'Zwei')]]);
    const entries = () => get(s.messages).map((m) => `${m.role}:${m.content}${m.queued ? ' (wartet)' : ''}`);
    expect(entries()).toEqual(['user:Frage', 'assistant:Antwort', 'user:Eins (wartet)', 'user:Zwei (wartet)']);
    expect(get(s.messageQueue)).toEqual(['Eins', 'Zwei']);
    // The first goes (its answer begins before it leaves the list), the second is dropped.
    await run(ended('Antwort', 'result', 'A1', 'Q1'), begun('A2', 'W1'), [
      'waiting-changed',
      [row('W2', 'Anderswo', 'S2')]
    ]);
    expect(entries()).toEqual(['user:Frage', 'assistant:Antwort', 'user:Eins']);
    expect(get(s.messageQueue)).toEqual([]);
    expect(get(s.isProcessing)).toBe(true);
  });
});

describe('agents', () => {
  it.each([
    ['main', 'main'],
    ['Main Agent', 'main'],
    ['general-purpose', 'explore'],
    ['Plan', 'plan'],
    ['Bash', 'bash'],
    ['implement', 'code'],
    ['Test', 'test'],
    ['review', 'review'],
    ['irgendwas', 'explore'],
    [undefined, 'main']
  ])('an agent start of type %s shows as %s', async (reported, type) => {
    await boot();
    await run(['agent-started', { id: 'x', type: reported }]);
    expect(get(s.agents)[0]).toMatchObject({ id: 'x', type, status: 'active', task: 'Verarbeite...', depth: 0 });
    expect('parentAgentId' in get(s.agents)[0]).toBe(false);
  });

  it('builds depth, counts and the tree; an orphan sub-agent shows nowhere in the tree', async () => {
    await boot();
    await run(
      start('m'),
      ['subagent-started', { id: 'c1', parentAgentId: 'm' }],
      ['subagent-started', { id: 'g1', parentAgentId: 'c1', type: 'Bash', depth: 9 }],
      ['subagent-started', { id: 'o', parentAgentId: 'fremd' }]
    );
    expect(get(s.agents).map((a) => [a.id, a.type, a.depth, a.task])).toEqual([
      ['m', 'main', 0, 't'],
      ['c1', 'explore', 1, 'Subagent-Aufgabe'],
      ['g1', 'bash', 2, 'Subagent-Aufgabe'],
      ['o', 'explore', 0, 'Subagent-Aufgabe']
    ]);
    expect(get(s.processingPhase)).toBe('subagent');
    expect(get(s.agentCount)).toEqual({ total: 4, active: 4, waiting: 0, idle: 0, mainAgents: 1, subAgents: 3 });
    const tree = get(s.agentTree);
    expect(
      tree.map((n) => [n.agent.id, n.children.map((c) => [c.agent.id, c.children.map((g) => g.agent.id)])])
    ).toEqual([['m', [['c1', ['g1']]]]]);
    await run(['subagent-stopped', { id: 'c1', success: false }]);
    expect(get(s.agentCount).active).toBe(3);
  });

  it('a delivery of many agent events reaches the stores once, and the tree keeps what did not change', async () => {
    await boot();
    await run(start('m1'), start('m2'));
    const before = get(s.agentTree);
    const seen = { agents: 0, tree: 0, count: 0 };
    const off = [
      s.agents.subscribe(() => seen.agents++),
      s.agentTree.subscribe(() => seen.tree++),
      s.agentCount.subscribe(() => seen.count++)
    ];
    seen.agents = seen.tree = seen.count = 0;
    shell.deliver(
      ...Array.from({ length: 500 }, (_, i): Ev => ['subagent-started', { id: `k${i}`, parentAgentId: 'm2' }])
    );
    await settle(1);
    off.forEach((f) => f());
    expect(seen).toEqual({ agents: 1, tree: 1, count: 1 });
    const [m1, m2] = get(s.agentTree);
    expect(m1).toBe(before[0]);
    expect(m2).not.toBe(before[1]);
    expect(m2.children.map((c) => c.agent.id)).toEqual(Array.from({ length: 500 }, (_, i) => `k${i}`));
    expect(get(s.agentCount)).toEqual({ total: 502, active: 502, waiting: 0, idle: 0, mainAgents: 2, subAgents: 500 });
  });

  it('after the last active agent stops without all-stopped the chat is idle', async () => {
    await boot();
    await run(start('a1'), result({ text: 'x' }), stopped('a1'));
    expect([get(s.isProcessing), get(s.processingPhase)]).toEqual([false, 'idle']);
  });
});

describe('ids the daemon repeats from one answer to the next', () => {
  const tool = (id: string, extra: object = {}): Ev => [
    'tool-start',
    { id, tool: 'Bash', input: { command: 'ls' }, ...extra }
  ];
  const toolEnd = (id: string, success: boolean): Ev => ['tool-end', { id, tool: 'Bash', success, output: 'o' }];
  const both = [
    begun('A1', 'Q1'),
    start('main'),
    tool('t1'),
    toolEnd('t1', true),
    txt('eins'),
    result(),
    stopped('main'),
    ended('eins', 'result', 'A1', 'Q1'),
    begun('A2', 'Q2'),
    start('main'),
    ['subagent-started', { id: 'k', parentAgentId: 'main' }] as Ev,
    tool('t1'),
    txt('zwei')
  ];

  it('each answer keeps its own message, agent record and tool call', async () => {
    await boot();
    await run(...both);
    expect(chat()).toEqual([
      ['assistant', 'eins'],
      ['assistant', 'zwei']
    ]);
    const [first, second, sub] = get(s.agents);
    expect([first.id, second.id, first.status, second.status]).toEqual(['main', 'main', 'stopped', 'active']);
    expect(new Set(get(s.agents).map((a) => a.key)).size).toBe(3);
    expect(first.stoppedAt).toBeInstanceOf(Date);
    expect(second.stoppedAt).toBeUndefined();
    // The sub-agent belongs to the record running when it started.
    expect(sub.depth).toBe(1);
    expect(get(s.agentTree).map((n) => [n.agent.key, n.children.map((c) => c.agent.id)])).toEqual([
      [first.key, []],
      [second.key, ['k']]
    ]);
    const calls = get(s.recentToolCalls);
    expect(calls.map((c) => [c.id, c.status])).toEqual([
      ['t1', 'running'],
      ['t1', 'completed']
    ]);
    expect(new Set(calls.map((c) => c.key)).size).toBe(2);
  });

  it.each<[string, Ev[], string[]]>([
    [
      'the end of a repeated tool id reaches the call still running',
      [toolEnd('t1', false)],
      ['t1:failed', 't1:completed']
    ],
    [
      'a late second end of a finished call changes the newest of that id',
      [toolEnd('t1', false), toolEnd('t1', true)],
      ['t1:completed', 't1:completed']
    ]
  ])('%s', async (_n, events, calls) => {
    await boot();
    await run(...both, ...events);
    expect(get(s.recentToolCalls).map((c) => `${c.id}:${c.status}`)).toEqual(calls);
    const [first, second] = get(s.agents);
    expect([first.toolCalls[0].status, second.toolCalls[0].status]).toEqual(
      calls.map((c) => c.split(':')[1]).reverse()
    );
  });

  it('the stop of a repeated agent id stops its record; the answer ends with the backend', async () => {
    await boot();
    await run(...both, result(), stopped('k'), stopped('main'));
    expect(get(s.agents).map((a) => a.status)).toEqual(['stopped', 'stopped', 'stopped']);
    expect(get(s.isProcessing)).toBe(true);
    await run(ended('zwei', 'result', 'A2', 'Q2'));
    expect([get(s.isProcessing), chat()]).toEqual([
      false,
      [
        ['assistant', 'eins'],
        ['assistant', 'zwei']
      ]
    ]);
  });
});

describe('tools', () => {
  it('a call of an active agent shows in its list and in recentToolCalls with the same end', async () => {
    await boot();
    await run(start('a1'), ['tool-start', { id: 't1', tool: 'Bash', input: { command: 'ls' } }]);
    expect([get(s.currentTool), get(s.processingPhase)]).toEqual([
      { tool: 'Bash', input: { command: 'ls' } },
      'tool-use'
    ]);
    await run(['tool-end', { id: 't1', tool: 'Bash', success: true, output: 'a b' }]);
    const inAgent = get(s.agents)[0].toolCalls[0];
    const recent = get(s.recentToolCalls)[0];
    expect(inAgent).toEqual(recent);
    expect(recent).toMatchObject({
      id: 't1',
      agentId: 'a1',
      tool: 'Bash',
      args: { command: 'ls' },
      status: 'completed',
      result: 'a b'
    });
    expect(recent.completedAt).toBeInstanceOf(Date);
    expect([get(s.currentTool), get(s.processingPhase)]).toEqual([null, 'thinking']);
  });

  // Each row: how the answer ends while a call got no "tool-end".
  it.each<[string, Ev[]]>([
    ['all-stopped', [['all-stopped', null]]],
    ['the last agent stops', [result({ text: 'x' }), stopped('a1')]],
    ['the stop button', [['agents-stopped', null]]]
  ])('a call without its end is shown as ended, without a result, once %s', async (_n, end) => {
    await boot();
    await run(start('a1'), ['tool-start', { id: 't1', tool: 'Bash', input: { command: 'sleep 9' } }], ...end);
    const [inAgent] = get(s.agents)[0].toolCalls;
    expect(inAgent).toMatchObject({ id: 't1', status: 'ended' });
    expect(inAgent.completedAt).toBeInstanceOf(Date);
    expect('result' in inAgent).toBe(false);
    // The run's list shows it the same way (the stop button empties that list).
    expect(get(s.recentToolCalls)).toEqual(end[0][0] === 'agents-stopped' ? [] : [inAgent]);
  });

  it('the end of a call reported after its answer still lands', async () => {
    await boot();
    await run(start('a1'), ['tool-start', { id: 't1', tool: 'Bash' }], ['all-stopped', null]);
    await run(['tool-end', { id: 't1', tool: 'Bash', success: true, output: 'spät' }]);
    expect(get(s.recentToolCalls)[0]).toMatchObject({ status: 'completed', result: 'spät' });
    expect(get(s.agents)[0].toolCalls[0]).toEqual(get(s.recentToolCalls)[0]);
  });

  it('a start without an active agent is recorded nowhere', async () => {
    await boot();
    await run(['tool-start', { id: 't1' }]);
    expect(get(s.currentTool)).toEqual({ tool: 'unknown', input: {} });
    expect(get(s.recentToolCalls)).toEqual([]);
  });

  it.each<[string, Ev[], string[]]>([
    [
      'an unknown id completes the newest running call',
      [
        ['tool-start', { id: 'a' }],
        ['tool-start', { id: 'b' }],
        ['tool-end', { id: 'zz', success: false, output: 'x' }]
      ],
      ['b:failed', 'a:running']
    ],
    [
      'with none running nothing changes',
      [
        ['tool-start', { id: 'a' }],
        ['tool-end', { id: 'a', success: true }],
        ['tool-end', { id: 'q', success: true }]
      ],
      ['a:completed']
    ]
  ])('%s', async (_n, events, calls) => {
    await boot();
    await run(start('a1'), ...events);
    expect(get(s.recentToolCalls).map((c) => `${c.id}:${c.status}`)).toEqual(calls);
    expect(shell.called('fire_hook').filter((c) => c[1].event === 'PostToolUse')).toHaveLength(
      events.filter((e) => e[0] === 'tool-end').length
    );
  });

  it.each<[string, unknown, object]>([
    ['command', { command: 'git status', file_path: '/x' }, { tool: 'T', command: 'git status' }],
    ['file path', { file_path: '/src/a.ts' }, { tool: 'T', command: '/src/a.ts' }],
    ['neither', { pattern: 'x' }, { tool: 'T' }],
    ['no object', 'text', { tool: 'T' }]
  ])('tool hints are asked with the %s', async (_n, input, args) => {
    await boot();
    await run(['tool-start', { id: '1', tool: 'T', input }]);
    expect(shell.called('get_tool_hints').map((c) => c[1])).toEqual([args]);
    expect(shell.called('fire_hook').map((c) => c[1])).toEqual([
      { event: 'PreToolUse', summary: JSON.stringify({ tool: 'T', input }) }
    ]);
  });

  it('found hints replace the active hints; an empty answer or a failure keeps them', async () => {
    let answer: unknown = [{ title: 'Hinweis A' }];
    await boot('main', {
      get_tool_hints: () => {
        if (answer === 'fail') throw 'KB weg';
        return answer;
      }
    });
    await run(['tool-start', { tool: 'T' }]);
    expect(get(s.activeKnowledgeHints)).toEqual([{ title: 'Hinweis A' }]);
    answer = [];
    await run(['tool-start', { tool: 'T' }]);
    answer = 'fail';
    await run(['tool-start', { tool: 'T' }]);
    expect(get(s.activeKnowledgeHints)).toEqual([{ title: 'Hinweis A' }]);
  });

  it('the hints of the latest tool call stay, whichever answer comes last', async () => {
    // Each call's answer waits until the test lets it go, the earlier call's last.
    const answers = new Map<string, (hints: unknown) => void>();
    await boot('main', {
      get_tool_hints: ({ tool }) => new Promise((resolve) => answers.set(tool, resolve))
    });
    await run(['tool-start', { tool: 'Read' }], ['tool-start', { tool: 'Edit' }], ['tool-start', { tool: 'Grep' }]);
    answers.get('Grep')!([]);
    answers.get('Edit')!([{ title: 'Zum Edit' }]);
    await settle();
    answers.get('Read')!([{ title: 'Zum Read' }, { title: 'Noch einer' }]);
    await settle();
    expect(get(s.activeKnowledgeHints)).toEqual([{ title: 'Zum Edit' }]);
  });

  it('fires the post-tool hook with success and whether there was output', async () => {
    await boot();
    await run(['tool-end', { id: '1', tool: 'Read', success: true, output: 'x' }], ['tool-end', { id: '2' }]);
    expect(shell.called('fire_hook').map((c) => JSON.parse(c[1].summary))).toEqual([
      { tool: 'Read', success: true, hasOutput: true },
      { tool: 'unknown', success: false, hasOutput: false }
    ]);
  });
});

describe('errors of tools', () => {
  const fail = (output: unknown): Ev => ['tool-end', { id: 'x', tool: 'Bash', success: false, output }];

  it('counts an error, and turns it into a knowledge entry at its third occurrence only', async () => {
    const counts: Record<string, number> = {};
    let kb: number | null = null;
    await boot('main', {
      track_error: (a) => [(counts[a.errorHash] = (counts[a.errorHash] ?? 0) + 1), kb],
      auto_save_error_pattern: () => 77,
      set_error_kb_pattern: () => {
        kb = 77;
        return null;
      }
    });
    const output = 'Fehler in /home/u/p/x.rs Zeile 12 ' + 'z'.repeat(1200);
    for (const n of [1, 2, 3, 4]) await run(fail(output.replace('12', String(10 + n))));
    const hash = errorHash(output);
    expect(shell.called('track_error').map((c) => c[1])).toEqual(
      Array(4).fill({ errorHash: hash, errorMessage: expect.any(String), tool: 'Bash' })
    );
    expect(shell.called('track_error')[0][1].errorMessage).toHaveLength(1000);
    expect(shell.called('auto_save_error_pattern').map((c) => c[1])).toEqual([
      { errorHash: hash, errorMessage: expect.any(String), tool: 'Bash', occurrenceCount: 3 }
    ]);
    expect(shell.called('set_error_kb_pattern').map((c) => c[1])).toEqual([{ errorHash: hash, kbPatternId: 77 }]);
    const hook = get(s.monitorEvents).filter((e) => e.type === 'hook');
    expect(hook.map((e) => [e.summary, e.details])).toEqual([
      ['Auto-Pattern erstellt: KB #77 (3x Bash)', { errorHash: hash, kbId: 77, occurrenceCount: 3, tool: 'Bash' }]
    ]);
  });

  it('a failure that comes while the entry is being made finds it: one entry, one note, counts in order', async () => {
    const counts: Record<string, number> = {};
    const links: Record<string, number> = {};
    let release = () => {};
    const slowKb = new Promise<void>((r) => (release = r));
    await boot('main', {
      track_error: (a) => [(counts[a.errorHash] = (counts[a.errorHash] ?? 0) + 1), links[a.errorHash] ?? null],
      auto_save_error_pattern: () => slowKb.then(() => 77),
      set_error_kb_pattern: (a) => {
        links[a.errorHash] = a.kbPatternId;
        return null;
      }
    });
    for (let i = 0; i < 3; i++) await run(fail('gleicher Fehler'));
    // The fourth failure (of another tool, the same error) comes before the entry is there.
    await run(['tool-end', { id: 'y', tool: 'Glob', success: false, output: 'gleicher Fehler' }]);
    release();
    await settle();
    expect(shell.called('auto_save_error_pattern').map((c) => c[1].occurrenceCount)).toEqual([3]);
    expect(shell.called('track_error')).toHaveLength(4);
    const hook = get(s.monitorEvents).filter((e) => e.type === 'hook');
    expect(hook.map((e) => e.summary)).toEqual(['Auto-Pattern erstellt: KB #77 (3x Bash)']);
  });

  it('a failing knowledge entry is tried again at the next occurrence', async () => {
    let n = 0;
    await boot('main', {
      track_error: () => [++n, null],
      auto_save_error_pattern: () => {
        throw 'KB weg';
      }
    });
    for (let i = 0; i < 4; i++) await run(fail('gleicher Fehler'));
    expect(shell.called('auto_save_error_pattern')).toHaveLength(2);
    expect(shell.called('set_error_kb_pattern')).toHaveLength(0);
    expect(console.debug).toHaveBeenCalledWith('Fehler-Tracking fehlgeschlagen:', 'KB weg');
  });

  it('a known problem becomes an error event in the monitor', async () => {
    await boot('main', {
      detect_issue: () => ({ id: 'p1', name: 'Rechte', description: 'Keine Rechte', new_approach: 'sudo meiden' }),
      track_error: () => [1, null]
    });
    await run(start('a1'), ['tool-start', { id: 'x', tool: 'Bash' }], fail('permission denied ' + 'y'.repeat(300)));
    expect(shell.called('detect_issue')[0][1]).toEqual({
      errorMessage: 'permission denied ' + 'y'.repeat(300),
      context: 'Bash'
    });
    const [e] = get(s.monitorEvents);
    expect([e.type, e.summary]).toEqual(['error', 'Bekanntes Problem: Rechte']);
    expect(e.details).toEqual({
      patternId: 'p1',
      beschreibung: 'Keine Rechte',
      loesung: 'sudo meiden',
      toolId: 'x',
      tool: 'Bash',
      fehlerAuszug: ('permission denied ' + 'y'.repeat(300)).slice(0, 200)
    });
  });

  it.each([
    ['a success', { success: true, output: 'error text' }],
    ['an empty output', { success: false, output: '' }],
    ['an output that is no text', { success: false, output: { code: 1 } }]
  ])('%s is not tracked', async (_n, payload) => {
    await boot();
    await run(['tool-end', { id: 'x', tool: 'Bash', ...payload }]);
    expect(shell.calls.filter((c) => c[0] === 'track_error' || c[0] === 'detect_issue')).toEqual([]);
  });
});

describe('other events', () => {
  it('a created session fires its hook and records the size of the session hints', async () => {
    await boot('main', { get_session_hints: () => 'h'.repeat(10) });
    await run(['session-created', { id: 'S9' }]);
    expect(shell.called('fire_hook').map((c) => c[1])).toEqual([
      { event: 'SessionStart', summary: '{"sessionId":"S9"}' }
    ]);
    expect(shell.called('get_session_hints').map((c) => c[1])).toEqual([{ projectName: null }]);
    expect(get(s.monitorEvents).map((e) => [e.type, e.summary, e.details])).toEqual([
      ['hook', 'Proaktive KB-Hints geladen (~3 Token)', { projectName: null, hintSize: 10 }]
    ]);
    expect(get(s.currentSessionId)).toBe('S1');
  });

  it('a window without a session follows a session created in another window', async () => {
    await boot('main', {}, null);
    await run(['session-created', { id: 'S9' }]);
    expect(get(s.currentSessionId)).toBe('S9');
  });

  it('mode changes and monitor events from the daemon', async () => {
    await boot();
    await run(
      ['mode-changed', { mode: 'experten' }],
      ['monitor', { type: 'api', summary: 'Aufruf', durationMs: 120, agentId: 'a' }]
    );
    expect(get(s.agentMode)).toBe('experten');
    const [e] = get(s.monitorEvents);
    expect(e).toMatchObject({ type: 'api', summary: 'Aufruf', details: {}, durationMs: 120, agentId: 'a' });
    expect(shell.called('save_monitor_event')[0][1].event).toEqual({
      id: e.id,
      timestamp: e.timestamp.toISOString(),
      event_type: 'api',
      summary: 'Aufruf',
      details: '{}',
      agent_id: 'a',
      session_id: null,
      duration_ms: 120,
      error: null
    });
  });

  it('keeps the newest 1000 monitor events in memory and stores every one', async () => {
    await boot();
    shell.deliver(
      ...Array.from({ length: 1001 }, (_, i): Ev => [
        'monitor',
        { type: i % 2 ? 'api' : 'error', summary: `e${i}`, durationMs: i % 2 ? 10 : undefined }
      ])
    );
    await settle();
    const list = get(s.monitorEvents);
    expect([list.length, list[0].summary, list[999].summary]).toEqual([1000, 'e1', 'e1000']);
    expect(shell.called('save_monitor_event')).toHaveLength(1001);
    expect(get(s.monitorStats)).toEqual({ totalEvents: 1000, apiCalls: 50, errors: 50, avgLatencyMs: 10 });
    s.monitorFilter.set('api');
    expect(get(s.filteredMonitorEvents).every((e) => e.type === 'api')).toBe(true);
    s.selectedMonitorEventId.set(list[0].id);
    await s.clearMonitorEvents();
    expect([
      get(s.monitorEvents),
      get(s.selectedMonitorEventId),
      shell.called('clear_all_monitor_events').length
    ]).toEqual([[], null, 1]);
  });
});

describe('only the main window records', () => {
  it('another window shows the same run but stores, fires and tracks nothing', async () => {
    await boot('chat-detached', { get_session_hints: () => 'hint', track_error: () => [3, null] });
    const plan = '# P\n\n```mermaid\ngraph TD\n```\n' + 'Plantext. '.repeat(30);
    await run(
      ['session-created', { id: 'S2' }],
      begun(),
      start('a1'),
      ['tool-start', { id: 't', tool: 'Bash', input: { command: 'x' } }],
      ['tool-end', { id: 't', tool: 'Bash', success: false, output: 'kaputt' }],
      txt(plan),
      result({ session_id: 'cs', tokens: { input: 10, output: 2 }, cost: 0.1 }),
      stopped('a1'),
      ['monitor', { type: 'api', summary: 'm' }]
    );
    expect(shell.calls).toEqual([]);
    expect(chat()).toEqual([['assistant', plan]]);
    expect(get(s.sessionStats).messageCount).toBe(1);
    expect(get(s.monitorEvents)).toHaveLength(1);
    expect(get(s.recentToolCalls)[0].status).toBe('failed');
  });
});

describe('payloads of the daemon that are not what their type says', () => {
  const NEW_ID = expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-/);
  // A payload as JSON text, for what JSON can hold but a value cannot be written back as (1e400).
  const text = (json: string) => ({ json });
  const sent = (e: [string, unknown]) => {
    const p = e[1] as { json?: unknown } | null;
    if (typeof p?.json === 'string') shell.deliverText(e[0], p.json);
    else shell.deliver(e);
  };
  const hooks = (event: string) =>
    shell
      .called('fire_hook')
      .filter((c) => c[1].event === event)
      .map((c) => JSON.parse(c[1].summary));
  // What the page made of the events: every row names the parts it is about.
  const seen = () => ({
    agents: get(s.agents).map((a) => ({
      id: a.id,
      type: a.type,
      task: a.task,
      model: a.model ?? null,
      parent: a.parentAgentId ?? null,
      depth: a.depth,
      status: a.status
    })),
    tool: get(s.currentTool),
    calls: get(s.recentToolCalls).map((c) => ({
      id: c.id,
      tool: c.tool,
      args: c.args,
      status: c.status,
      result: c.result
    })),
    chat: chat(),
    phase: get(s.processingPhase),
    stats: get(s.sessionStats),
    model: get(s.currentModel),
    claudeSession: shell.called('set_claude_session_id').map((c) => c[1].claudeSessionId),
    mode: get(s.agentMode),
    monitor: get(s.monitorEvents).map((e) => ({
      type: e.type,
      summary: e.summary,
      details: e.details,
      durationMs: e.durationMs ?? null,
      agentId: e.agentId ?? null,
      error: e.error ?? null
    })),
    preHooks: hooks('PreToolUse'),
    postHooks: hooks('PostToolUse'),
    hints: shell.called('get_tool_hints').map((c) => c[1]),
    tracked: shell.called('track_error').map((c) => c[1].errorMessage)
  });
  const stats = (totalTokensIn: number, totalTokensOut: number, totalCost: number, messageCount: number) => ({
    totalTokensIn,
    totalTokensOut,
    totalCost,
    messageCount
  });
  const agent = (fields: object) => ({ id: NEW_ID, model: null, parent: null, depth: 0, status: 'active', ...fields });
  const mainAgent = agent({ type: 'main', task: 'Verarbeite...' });
  const subAgent = agent({ type: 'explore', task: 'Subagent-Aufgabe' });
  const monitorEvent = (fields: object) => ({ durationMs: null, agentId: null, error: null, ...fields });
  const running: Ev = ['tool-start', { id: 't1', tool: 'Bash', input: { command: 'ls' } }];

  it.each<[string, Ev[], object]>([
    ['agent-started: null', [['agent-started', null]], { agents: [mainAgent] }],
    ['agent-started: a text', [['agent-started', 'a1']], { agents: [mainAgent] }],
    ['agent-started: an array', [['agent-started', ['a1']]], { agents: [mainAgent] }],
    [
      'agent-started: members of other types',
      [['agent-started', { id: 5, type: 7, task: ['x'], model: {} }]],
      { agents: [mainAgent] }
    ],
    [
      'agent-started: empty texts, where an empty type is a name of its own',
      [['agent-started', { id: '', type: '', task: '', model: '' }]],
      { agents: [agent({ type: 'explore', task: 'Verarbeite...' })] }
    ],
    [
      'agent-started: members of other events are not read',
      [['agent-started', { id: 'a', type: 'Plan', task: 't', model: 'm', parentAgentId: 'x', depth: 4, extra: 1 }]],
      { agents: [agent({ id: 'a', type: 'plan', task: 't', model: 'm' })] }
    ],
    [
      'agent-stopped: an id of another type, or no object, stops nothing',
      [start('a1'), ['agent-stopped', { id: 1 }], ['agent-stopped', 'a1'], ['agent-stopped', null]],
      { agents: [{ id: 'a1', status: 'active' }] }
    ],
    [
      'subagent-started: members of other types',
      [start('m'), ['subagent-started', { id: 1, type: 2, task: 3, model: 4, parentAgentId: 5, depth: 'x' }]],
      { agents: [{ id: 'm' }, subAgent] }
    ],
    [
      'subagent-started: an empty parent is none',
      [start('m'), ['subagent-started', { id: 'k', parentAgentId: '', depth: 1.5 }]],
      { agents: [{ id: 'm' }, { ...subAgent, id: 'k' }] }
    ],
    ['subagent-started: not an object', [start('m'), ['subagent-started', 42]], { agents: [{ id: 'm' }, subAgent] }],
    [
      'subagent-stopped: an id of another type stops nothing',
      [start('m'), ['subagent-started', { id: 'k' }], ['subagent-stopped', { id: 7, success: 'ja' }]],
      {
        agents: [
          { id: 'm', status: 'active' },
          { id: 'k', status: 'active' }
        ]
      }
    ],
    [
      'tool-start: members of other types, a null input',
      [start('a1'), ['tool-start', { id: 3, tool: 4, input: null }]],
      {
        tool: { tool: 'unknown', input: {} },
        calls: [{ id: NEW_ID, tool: 'unknown', args: {}, status: 'running' }],
        preHooks: [{ tool: 'unknown', input: {} }],
        hints: [{ tool: 'unknown' }]
      }
    ],
    [
      'tool-start: not an object',
      [['tool-start', 'Bash']],
      { tool: { tool: 'unknown', input: {} }, hints: [{ tool: 'unknown' }] }
    ],
    [
      'tool-start: an input of any kind is kept, only an object names a command',
      [['tool-start', { tool: 'T', input: ['rm', '-rf'] }]],
      { tool: { tool: 'T', input: ['rm', '-rf'] }, hints: [{ tool: 'T' }] }
    ],
    [
      'tool-start: a command of another type is none',
      [['tool-start', { tool: 'T', input: { command: 5, file_path: '/a' } }]],
      { hints: [{ tool: 'T', command: '/a' }] }
    ],
    [
      'tool-end: a success that is not true is a failure, and its text output is tracked',
      [start('a1'), running, ['tool-end', { id: 't1', tool: 'Bash', success: 'true', output: 'kaputt' }]],
      {
        calls: [{ id: 't1', status: 'failed', result: 'kaputt' }],
        postHooks: [{ tool: 'Bash', success: false, hasOutput: true }],
        tracked: ['kaputt']
      }
    ],
    [
      'tool-end: an output of another kind is the result, but not tracked',
      [start('a1'), running, ['tool-end', { id: 't1', success: 1, output: 42 }]],
      {
        calls: [{ id: 't1', status: 'failed', result: 42 }],
        postHooks: [{ tool: 'unknown', success: false, hasOutput: true }],
        tracked: []
      }
    ],
    [
      'tool-end: an id of another type ends the newest call running',
      [start('a1'), running, ['tool-start', { id: 't2' }], ['tool-end', { id: 5, success: true, output: null }]],
      {
        calls: [
          { id: 't2', status: 'completed', result: null },
          { id: 't1', status: 'running' }
        ],
        postHooks: [{ tool: 'unknown', success: true, hasOutput: false }]
      }
    ],
    [
      'tool-end: not an object',
      [start('a1'), running, ['tool-end', null]],
      { calls: [{ id: 't1', status: 'failed' }], postHooks: [{ tool: 'unknown', success: false, hasOutput: false }] }
    ],
    [
      'claude-text: only text is streamed',
      [
        start('a1'),
        txt('A'),
        ['claude-text', { text: 5 }],
        ['claude-text', 'B'],
        ['claude-text', null],
        ['claude-text', { text: ['C'], extra: 'D' }],
        txt('E')
      ],
      { chat: [['assistant', 'AE']], phase: 'streaming' }
    ],
    [
      'claude-result: token counts of other types count the answer, with none',
      [start('a1'), result({ tokens: { input: '5', output: 2.5 } })],
      { stats: stats(0, 0, 0, 1) }
    ],
    [
      'claude-result: token counts that are not positive safe integers are none',
      [start('a1'), result({ tokens: { input: -3, output: 2 ** 60 } })],
      { stats: stats(0, 0, 0, 1) }
    ],
    [
      'claude-result: a null count is none, a negative cost counts',
      [start('a1'), result({ tokens: { input: null, output: 3 }, cost: -0.25 })],
      { stats: stats(0, 3, -0.25, 1) }
    ],
    [
      'claude-result: tokens that are no object and a cost that is no number do not count the answer',
      [start('a1'), result({ tokens: [5, 1], cost: '0.5' })],
      { stats: stats(0, 0, 0, 0) }
    ],
    [
      'claude-result: null tokens and cost do not count the answer',
      [start('a1'), result({ tokens: null, cost: null })],
      { stats: stats(0, 0, 0, 0) }
    ],
    [
      'claude-result: a cost too large for a number counts the answer and adds nothing',
      [start('a1'), ['claude-result', text('{"text": "", "cost": 1e400}')]],
      { stats: stats(0, 0, 0, 1) }
    ],
    [
      'claude-result: a model and session id of other types, or empty, are none',
      [
        start('a1'),
        txt('A'),
        result({ model: 5, session_id: 7 }),
        stopped('a1'),
        ended('A'),
        begun('A2', 'Q2'),
        start('a2'),
        result({ model: '', session_id: '' })
      ],
      {
        model: 'opus', // still the setting's default
        claudeSession: [],
        chat: [
          ['assistant', 'A'],
          ['assistant', '']
        ]
      }
    ],
    [
      'claude-result: not an object ends the answer with what streamed',
      [start('a1'), txt('A'), ['claude-result', 'fertig'], stopped('a1'), ended('A')],
      { chat: [['assistant', 'A']], stats: stats(0, 0, 0, 0), phase: 'idle' }
    ],
    [
      'claude-result: a text that is no text is none',
      [start('a1'), result({ text: 5 }), stopped('a1'), ended('')],
      { chat: [['assistant', '']], phase: 'idle' }
    ],
    [
      'claude-result: extra members are not read',
      [start('a1'), result({ text: 'R', model: 'opus', tokens: { input: 2, output: 1, cache: 9 }, usage: { x: 1 } })],
      { chat: [['assistant', 'R']], model: 'opus', stats: stats(2, 1, 0, 1) }
    ],
    [
      'mode-changed: a mode that is no text changes nothing, an empty one is set',
      [
        ['mode-changed', { mode: 3 }],
        ['mode-changed', 'experten'],
        ['mode-changed', null]
      ],
      { mode: 'solo' }
    ],
    ['mode-changed: an empty mode is set', [['mode-changed', { mode: '' }]], { mode: '' }],
    [
      'monitor: a type and summary of other types are shown as their text',
      [['monitor', { type: 5, summary: true, details: [1], durationMs: '9', agentId: 1, error: 2 }]],
      { monitor: [monitorEvent({ type: '5', summary: 'true', details: {} })] }
    ],
    [
      'monitor: an object type is shown as its text, empty agent and error are none',
      [['monitor', { type: { a: 1 }, summary: 's', details: { k: [1] }, agentId: '', error: '' }]],
      { monitor: [monitorEvent({ type: '[object Object]', summary: 's', details: { k: [1] } })] }
    ],
    [
      'monitor: null members and null payload',
      [
        ['monitor', { type: null, summary: null, details: null, durationMs: null }],
        ['monitor', null]
      ],
      {
        monitor: [
          monitorEvent({ type: 'debug', summary: '', details: {} }),
          monitorEvent({ type: 'debug', summary: '', details: {} })
        ]
      }
    ],
    [
      'monitor: a duration too large for a number is kept',
      [['monitor', text('{"type": "api", "summary": "s", "durationMs": 1e400}')]],
      { monitor: [monitorEvent({ type: 'api', summary: 's', details: {}, durationMs: Infinity })] }
    ],
    [
      'monitor: extra members are not read',
      [['monitor', { type: 'api', summary: 's', durationMs: 5, agentId: 'a', session: 'x' }]],
      { monitor: [monitorEvent({ type: 'api', summary: 's', details: {}, durationMs: 5, agentId: 'a' })] }
    ]
  ])('%s', async (_n, events, expected) => {
    await boot();
    for (const e of [begun(), ...events]) {
      sent(e);
      await settle(2);
    }
    await settle();
    expect(seen()).toMatchObject(expected);
  });
});
