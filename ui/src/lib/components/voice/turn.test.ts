import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeShell, quietConsole, settle, type CommandFn, type FakeShell } from '$lib/tests/fake-shell';

type Stores = typeof import('$lib/stores');
type Turn = typeof import('./turn');

let shell: FakeShell;
let s: Stores;
let turn: Turn;
let stopWatchers: () => void;

// The stores and their event wiring over a fake shell, with the chat panel's watchers running.
async function boot(commands: Record<string, CommandFn> = {}, sessionId: string | null = 'S1') {
  vi.resetModules();
  shell = fakeShell('main', commands);
  shell.install();
  s = await import('$lib/stores');
  turn = await import('./turn');
  if (sessionId) s.currentSessionId.set(sessionId);
  await s.initEventListeners();
  stopWatchers = s.startChatWatchers();
  shell.calls.length = 0;
}

const sent = () => shell.called('send_message').map((c) => c[1].message);
const chat = () => get(s.messages).map((m) => `${m.role}:${m.content}${m.queued ? ' (wartet)' : ''}`);
const turnListeners = () => shell.listenerCount('all-stopped') + shell.listenerCount('agent-started');

async function deliver(...events: Array<[string, unknown]>) {
  for (const e of events) {
    shell.deliver(e);
    await settle(2);
  }
  await settle();
}

const answer = (id: string, text: string): Array<[string, unknown]> => [
  ['agent-started', { id, type: 'main' }],
  ['claude-text', { text }],
  ['claude-result', { text: '' }],
  ['agent-stopped', { id }],
  ['all-stopped', null]
];

let baseline = 0;
beforeEach(quietConsole);
afterEach(async () => {
  stopWatchers?.();
  await s?.stopEventListeners();
  shell?.uninstall();
  vi.restoreAllMocks();
});

describe('a turn of the conversation', () => {
  it('sends at once while the chat is idle and answers the reply to its own message', async () => {
    await boot();
    baseline = turnListeners();
    const reply = turn.sendAndAwaitAnswer('Wie spät ist es?');
    await settle();
    expect(sent()).toEqual(['Wie spät ist es?']);
    expect(get(s.isProcessing)).toBe(true);
    // An "all-stopped" before any agent started for this message closes something else.
    await deliver(['all-stopped', null]);
    await deliver(...answer('a1', ' Kurz nach zwölf. '));
    expect(await reply).toBe('Kurz nach zwölf.');
    expect(chat()).toEqual(['user:Wie spät ist es?', 'assistant: Kurz nach zwölf. ']);
    expect(turnListeners()).toBe(baseline);
  });

  it('waits in the chat waiting list while an answer runs, and takes only its own answer', async () => {
    await boot();
    baseline = turnListeners();
    s.currentInput.set('Getippte Frage');
    await s.sendInput();
    await deliver(['agent-started', { id: 'a1', type: 'main' }], ['claude-text', { text: 'Erste Antwort' }]);

    const reply = turn.sendAndAwaitAnswer('Gesprochene Frage');
    await settle();
    expect(sent()).toEqual(['Getippte Frage']);
    expect(get(s.messageQueue)).toEqual(['Gesprochene Frage']);
    expect(chat()).toEqual(['user:Getippte Frage', 'assistant:Erste Antwort', 'user:Gesprochene Frage (wartet)']);

    // The running answer ends: the spoken text goes out now, and that end is not its answer.
    await deliver(['claude-result', { text: '' }], ['agent-stopped', { id: 'a1' }], ['all-stopped', null]);
    expect(sent()).toEqual(['Getippte Frage', 'Gesprochene Frage']);
    let settled = false;
    void reply.then(() => (settled = true));
    await settle();
    expect(settled).toBe(false);

    await deliver(...answer('a2', 'Zweite Antwort'));
    expect(await reply).toBe('Zweite Antwort');
    expect(turnListeners()).toBe(baseline);
  });

  it.each([
    ['the stop', () => s.stopAgents()],
    ['discarding the waiting list', () => s.discardQueue()]
  ])('a waiting text dropped by %s ends the wait without an answer', async (_name, drop) => {
    await boot();
    baseline = turnListeners();
    s.isProcessing.set(true);
    const reply = turn.sendAndAwaitAnswer('Gesprochen');
    await settle();
    await drop();
    expect(await reply).toBeNull();
    expect(sent()).toEqual([]);
    expect(turnListeners()).toBe(baseline);
  });

  it('a failed send rejects, ends the working state and leaves no subscription behind', async () => {
    await boot({
      send_message: () => {
        throw 'Bridge nicht verbunden';
      }
    });
    baseline = turnListeners();
    for (let i = 0; i < 3; i++) await expect(turn.sendAndAwaitAnswer('Hallo')).rejects.toBe('Bridge nicht verbunden');
    expect(get(s.isProcessing)).toBe(false);
    expect(turnListeners()).toBe(baseline);
  });

  it('the time limit and the end of the conversation end the wait without an answer', async () => {
    await boot();
    baseline = turnListeners();
    expect(await turn.sendAndAwaitAnswer('eins', { timeoutMs: 20 })).toBeNull();
    expect(turnListeners()).toBe(baseline);

    await deliver(['all-stopped', null]);
    const conversation = new AbortController();
    const reply = turn.sendAndAwaitAnswer('zwei', { signal: conversation.signal });
    await deliver(['agent-started', { id: 'a2', type: 'main' }], ['claude-text', { text: 'Antwort' }]);
    conversation.abort();
    expect(await reply).toBeNull();
    expect(turnListeners()).toBe(baseline);

    // Ended before the transcript arrived: still sent, but not waited for.
    await deliver(['claude-result', { text: '' }], ['agent-stopped', { id: 'a2' }], ['all-stopped', null]);
    expect(await turn.sendAndAwaitAnswer('drei', { signal: conversation.signal })).toBeNull();
    expect(sent()).toEqual(['eins', 'zwei', 'drei']);
    expect(turnListeners()).toBe(baseline);
  });

  it('a first turn with no session yet gets one, as a typed message does, and is stored with its answer', async () => {
    await boot({ create_session: () => ({ id: 'NEU', title: 't' }) }, null);
    const reply = turn.sendAndAwaitAnswer('Erste gesprochene Frage');
    await settle();
    expect(get(s.currentSessionId)).toBe('NEU');
    expect(shell.called('send_message').map((c) => c[1])).toEqual([
      { message: 'Erste gesprochene Frage', sessionId: 'NEU' }
    ]);
    await deliver(...answer('a1', 'Gesprochene Antwort'));
    expect(await reply).toBe('Gesprochene Antwort');
    expect(
      shell.called('save_message').map((c) => `${c[1].message.session_id}:${c[1].message.role}:${c[1].message.content}`)
    ).toEqual(['NEU:user:Erste gesprochene Frage', 'NEU:assistant:Gesprochene Antwort']);
  });

  it('an answer without text speaks nothing', async () => {
    await boot();
    const reply = turn.sendAndAwaitAnswer('Frage');
    await settle();
    await deliver(
      ['agent-started', { id: 'a1', type: 'main' }],
      ['claude-result', { text: '' }],
      ['agent-stopped', { id: 'a1' }],
      ['all-stopped', null]
    );
    expect(await reply).toBeNull();
  });
});
