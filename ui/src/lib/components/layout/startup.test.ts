// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeShell, quietConsole, settle, type CommandFn, type FakeShell } from '$lib/tests/fake-shell';
import { messageCommands } from '$lib/tests/stored-messages';

type Stores = typeof import('$lib/stores');

let shell: FakeShell;
let s: Stores;

const active = { id: 'S1', title: 'Aktiv', token_input: 1500, token_output: 320, cost_usd: 0.042, message_count: 3 };
const stored = [
  {
    id: 'm1',
    session_id: 'S1',
    role: 'user',
    content: 'gespeichert',
    model: null,
    agent_id: null,
    timestamp: '2026-01-01T00:00:00Z'
  }
];

// A fresh page on a backend whose active session holds `stored`; `commands` replace its answers.
async function freshPage(commands: Record<string, CommandFn> = {}) {
  vi.resetModules();
  shell = fakeShell('chat-detached', {
    get_active_session: () => active,
    ...messageCommands(() => stored),
    ...commands
  });
  shell.install();
  s = await import('$lib/stores');
  return await import('./startup');
}

// The start-up in a fresh page whose chat shows `shown` (none, the active session or another
// one) when it gets to the session step; `before` changes the page's stores before that.
async function startUp(shown: string | null, before: () => void = () => {}) {
  const { runStartup } = await freshPage();
  if (shown) s.currentSessionId.set(shown);
  before();
  await runStartup(() => {});
}

// A command's answer held back until the test gives it.
function heldBack<T>(value: T) {
  let give: () => void = () => {};
  const answer = new Promise<T>((resolve) => (give = () => resolve(value)));
  return { command: () => answer, give: () => give() };
}

beforeEach(quietConsole);
afterEach(async () => {
  await s?.stopEventListeners();
  shell?.uninstall();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('the start-up chain takes up the active session', () => {
  const totals = { totalTokensIn: 1500, totalTokensOut: 320, totalCost: 0.042, messageCount: 3 };
  const none = { totalTokensIn: 0, totalTokensOut: 0, totalCost: 0, messageCount: 0 };

  // Each row: the session the chat shows already, then the totals, the messages and whether the
  // chain loaded them.
  it.each<[string, string | null, object, string, string[], boolean]>([
    ['a chat without a session', null, totals, 'S1', ['gespeichert'], true],
    // The detached window's page takes up the session before the chain gets there.
    ['a chat that already shows it', 'S1', totals, 'S1', [], false],
    ['a chat on another session', 'S2', none, 'S2', [], false]
  ])('%s', async (_n, shown, stats, current, contents, loaded) => {
    await startUp(shown);
    expect(get(s.sessionStats)).toEqual(stats);
    expect(get(s.currentSessionId)).toBe(current);
    expect(get(s.messages).map((m) => m.content)).toEqual(contents);
    expect(shell.called('load_message_page').length > 0).toBe(loaded);
  });

  it('totals counted in the page meanwhile are kept', async () => {
    const counted = { totalTokensIn: 10, totalTokensOut: 2, totalCost: 0.001, messageCount: 1 };
    await startUp('S1', () => s.sessionStats.set(counted));
    expect(get(s.sessionStats)).toEqual(counted);
  });
});

describe('the start-up asks for everything at once', () => {
  it('shows the stored messages while a slower load is still out, and ends after it', async () => {
    const version = heldBack('1.2.3');
    const { runStartup } = await freshPage({ get_current_version: version.command });
    let shownVersion = '';
    let over = false;
    const starting = runStartup((v) => (shownVersion = v)).then(() => (over = true));
    await settle();
    expect(get(s.messages).map((m) => m.content)).toEqual(['gespeichert']);
    expect(over).toBe(false);
    version.give();
    await starting;
    expect(shownVersion).toBe('1.2.3');
  });

  // The page keeps the session its chat last showed: a start that finds it still active asks
  // for its messages right behind the subscriptions, before the backend has named the session.
  // A hint gone stale costs a read, never the wrong messages.
  it.each<[string, string | null, number]>([
    ['no hint', null, 0],
    ['the active session', 'S1', 1],
    ['a session no longer active', 'S9', 1]
  ])('with %s kept from the last start', async (_n, hint, early) => {
    if (hint) localStorage.setItem('tandrel-active-session', hint);
    const named = heldBack(active);
    const { runStartup } = await freshPage({
      get_active_session: named.command,
      ...messageCommands(() => [...stored, { ...stored[0], id: 'x', session_id: 'S9', content: 'veraltet' }])
    });
    const starting = runStartup(() => {});
    await settle();
    expect(shell.called('load_message_page').length).toBe(early);
    named.give();
    await starting;
    expect(get(s.messages).map((m) => m.content)).toEqual(['gespeichert']);
    expect(shell.called('load_message_page').map(([, a]) => a.sessionId)).toEqual(
      hint === 'S1' ? ['S1'] : hint ? [hint, 'S1'] : ['S1']
    );
    expect(localStorage.getItem('tandrel-active-session')).toBe('S1');
  });

  it.each([
    ['', null],
    [', also when asked for before the session is named', 'S1']
  ])('reads the stored messages and the running answer only once every event is heard%s', async (_n, hint) => {
    if (hint) localStorage.setItem('tandrel-active-session', hint);
    const heard: Record<string, number> = {};
    const when =
      (name: string, answer: CommandFn): CommandFn =>
      (a) => {
        heard[name] = shell.listenerCount();
        return answer(a);
      };
    const running = { answer_id: 'a1', question_id: 'm1', session_id: 'S1', text: 'läuft' };
    const { runStartup } = await freshPage({
      load_message_page: when('page', messageCommands(() => stored).load_message_page),
      get_running_answer: when('running', () => running),
      get_waiting_messages: () => []
    });
    await runStartup(() => {});
    expect(heard).toEqual({ page: 17, running: 17 });
    expect(get(s.messages).map((m) => m.content)).toEqual(['gespeichert', 'läuft']);
  });

  it('ends only once the views shown from the start have loaded', async () => {
    const { runStartup } = await freshPage();
    const { partOfStart } = await import('$lib/stores/startup');
    const list = heldBack(null);
    partOfStart(list.command());
    let over = false;
    const starting = runStartup(() => {}).then(() => (over = true));
    await settle();
    expect(over).toBe(false);
    list.give();
    await starting;
    expect(over).toBe(true);
  });
});
