import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import type { ChatMessage } from '$lib/generated/commands';
import { quietConsole, settle, type CommandFn, type FakeShell } from '$lib/tests/fake-shell';
import { bootStores, endStores, type Stores } from '$lib/tests/stores';
import { messageCommands } from '$lib/tests/stored-messages';

let shell: FakeShell;
let s: Stores;

// Stored messages m0..m{n-1} of session S1, of different lengths (one with an emoji: two units).
function storedRows(n: number, session = 'S1'): ChatMessage[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `m${i}`,
    session_id: session,
    role: i % 2 ? 'assistant' : 'user',
    content: `Nachricht ${i} ${'x'.repeat(i % 13)}${i % 7 ? '' : '😀'}`,
    model: null,
    agent_id: null,
    timestamp: `2026-03-01T10:00:00.${String(i).padStart(3, '0')}Z`
  }));
}

const walked = (contents: string[]) => contents.reduce((sum, c) => sum + Math.ceil(c.length / 4), 0);
const ids = () => get(s.messages).map((m) => m.id);

async function boot(rows: ChatMessage[], commands: Record<string, CommandFn> = {}) {
  vi.resetModules();
  const session = (id: string) => ({ id, title: id, token_input: 0, token_output: 0, cost_usd: 0, message_count: 0 });
  ({ shell, s } = await bootStores(
    { ...messageCommands(() => rows), resume_session: (a: any) => session(a.id), ...commands },
    { sessionId: null }
  ));
}

beforeEach(quietConsole);
afterEach(async () => {
  await endStores();
  vi.restoreAllMocks();
});

describe('the size estimate', () => {
  it('is the sum over every message, through whole lists, appends and changes of one message', async () => {
    await boot([]);
    const check = () => expect(get(s.tokenEstimate)).toBe(walked(get(s.messages).map((m) => m.content)));
    s.addMessage('user', 'Frage mit 😀');
    const answer = s.addMessage('assistant', '');
    check();
    s.messages.set([...get(s.messages), { id: 'x', role: 'system', content: 'abcde', timestamp: new Date() }]);
    check();
    const { updateMessage } = await import('./chat');
    const list = get(s.messages);
    const question = list[0];
    for (const piece of ['a', 'bc', 'def', '😀', 'g'.repeat(17)]) {
      updateMessage(answer.id, (m) => ({ ...m, content: m.content + piece }));
      check();
    }
    // The one message changed in place: no copy of the list, every other message as it was.
    expect(get(s.messages)).toBe(list);
    expect(get(s.messages)[0]).toBe(question);
    expect(get(s.messages)[1].content).toBe('abcdef😀' + 'g'.repeat(17));
    s.messages.update((l) => l.slice(0, 1));
    check();
    s.resetChatState();
    expect(get(s.tokenEstimate)).toBe(0);
  });
});

describe('a long session in pages', () => {
  it('opens with its newest page; scrolling up puts the older pages in front until the first', async () => {
    const rows = storedRows(250);
    await boot(rows);
    await s.chooseSession('S1');
    expect(ids()).toEqual(rows.slice(150).map((r) => r.id));
    expect(shell.called('load_message_page').map((c) => c[1])).toEqual([{ sessionId: 'S1', limit: s.PAGE_SIZE }]);
    // The header counts the whole conversation, the estimate covers it once counted.
    expect(get(s.messageTotal)).toBe(250);
    await settle();
    const whole = walked(rows.map((r) => r.content));
    expect(get(s.tokenEstimate)).toBe(whole);

    await s.loadOlderMessages();
    expect(ids()).toEqual(rows.slice(50).map((r) => r.id));
    expect([get(s.messageTotal), get(s.tokenEstimate)]).toEqual([250, whole]);
    await s.loadOlderMessages();
    expect(ids()).toEqual(rows.map((r) => r.id));
    expect(get(s.olderMessages)).toEqual({ count: 0, tokens: 0 });
    expect([get(s.messageTotal), get(s.tokenEstimate)]).toEqual([250, whole]);
    // Nothing before the first: no more loads.
    await s.loadOlderMessages();
    expect(shell.called('load_message_page')).toHaveLength(3);
    expect(shell.called('estimate_message_tokens')).toHaveLength(1);
    // Older messages put in front are stored already: none is saved again.
    expect(shell.called('save_message')).toEqual([]);
    // What is new after them still is.
    s.addMessage('user', 'neu');
    await settle();
    expect(shell.called('save_message').map((c) => c[1].message.content)).toEqual(['neu']);
  });

  it('a short session is held whole: nothing older, nothing to count', async () => {
    const rows = storedRows(5);
    await boot(rows);
    await s.chooseSession('S1');
    expect(ids()).toEqual(rows.map((r) => r.id));
    expect(get(s.olderMessages)).toEqual({ count: 0, tokens: 0 });
    await s.loadOlderMessages();
    expect(shell.called('load_message_page')).toHaveLength(1);
    expect(shell.called('estimate_message_tokens')).toEqual([]);
  });

  it('scrolling loads one page at a time, and one of a conversation left meanwhile is dropped', async () => {
    const rows = [...storedRows(300), ...storedRows(3, 'S2')];
    let release!: () => void;
    const commands = messageCommands(() => rows);
    await boot(rows, {
      load_message_page: (a: any) =>
        a.before
          ? new Promise((r) => (release = () => r(commands.load_message_page(a))))
          : commands.load_message_page(a)
    });
    await s.chooseSession('S1');
    const first = s.loadOlderMessages();
    expect(s.loadOlderMessages()).toBe(first);
    await settle();
    await s.chooseSession('S2');
    release();
    await first;
    expect(ids()).toEqual(['m0', 'm1', 'm2']);
    expect(get(s.messageTotal)).toBe(3);
  });

  it('an estimate counted for another first message is not taken; the new first is counted', async () => {
    const rows = storedRows(350);
    const asked: Array<() => void> = [];
    const commands = messageCommands(() => rows);
    await boot(rows, {
      estimate_message_tokens: (a: any) => new Promise((r) => asked.push(() => r(commands.estimate_message_tokens(a))))
    });
    await s.chooseSession('S1');
    // The user scrolls up before the first estimate comes.
    await s.loadOlderMessages();
    expect(get(s.olderMessages)).toEqual({ count: 150, tokens: null });
    asked[0]();
    await settle();
    expect(get(s.olderMessages).tokens).toBeNull();
    asked[1]();
    await settle();
    expect(get(s.tokenEstimate)).toBe(walked(rows.map((r) => r.content)));
    expect(shell.called('estimate_message_tokens').map((c) => c[1].before)).toEqual(['m250', 'm150']);
  });

  it("the compaction's archive holds the whole conversation, the part not loaded too", async () => {
    const rows = storedRows(160);
    await boot(rows, { extract_context_before_compacting: () => 'archiv', compact_session: () => 130 });
    await s.chooseSession('S1');
    s.addMessage('system', 'Notiz');
    await s.compactConversation();
    const [call] = shell.called('extract_context_before_compacting');
    const archived = JSON.parse(call[1].messagesJson).map((m: { content: string }) => m.content);
    expect(archived).toEqual([...rows.map((r) => r.content), 'Notiz']);
    expect(shell.called('load_messages').map((c) => c[1])).toEqual([{ sessionId: 'S1', before: 'm60' }]);
  });
});
