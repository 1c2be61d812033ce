import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emit, invoke, invokeRaw, isMainWindow, listen, subscribe, windowLabel, type IpcEvent } from './ipc';
import type { ChatMessage } from './generated/commands';
import { readPayload, type EventName } from './generated/events';
import { fakeShell, type FakeShell } from '$lib/tests/fake-shell';

describe('ipc', () => {
  let shell: FakeShell;

  beforeEach(() => {
    shell = fakeShell('chat-detached', {
      get_current_version: () => '20260421-1620',
      add: (a: { x: number; y: number }) => a.x + a.y,
      fail: () => {
        throw 'Bridge nicht verbunden';
      },
      no_such_command: () => {
        throw 'Befehl no_such_command nicht gefunden';
      }
    });
    shell.install();
  });

  afterEach(() => shell.uninstall());

  it.each([
    ['get_current_version', undefined, '20260421-1620', ['get_current_version', {}]],
    ['add', { x: 2, y: 3 }, 5, ['add', { x: 2, y: 3 }]]
  ])('invoke %s answers the command result', async (cmd, args, expected, call) => {
    await expect(invoke(cmd, args)).resolves.toEqual(expected);
    expect(shell.calls).toEqual([call]);
  });

  it.each([
    ['fail', 'Bridge nicht verbunden'],
    ['no_such_command', 'Befehl no_such_command nicht gefunden']
  ])('invoke %s rejects with the error text', async (cmd, text) => {
    await expect(invoke(cmd)).rejects.toBe(text);
  });

  it('delivers events until unlistened, and unlisten is idempotent', async () => {
    const seen: Array<IpcEvent<{ n: number }>> = [];
    const unlisten = await listen<{ n: number }>('test-ping', (e) => seen.push(e));
    const other = await listen('focus-chat-input', () => seen.push({ event: 'wrong', id: 0, payload: { n: -1 } }));

    await emit('test-ping', { n: 1 });
    await emit('test-ping', { n: 2 });
    expect(seen).toEqual([
      { event: 'test-ping', id: 1, payload: { n: 1 } },
      { event: 'test-ping', id: 1, payload: { n: 2 } }
    ]);

    await unlisten();
    await unlisten();
    await emit('test-ping', { n: 3 });
    expect(seen).toHaveLength(2);
    expect([shell.listenerCount(), shell.listenerCount('focus-chat-input')]).toEqual([1, 1]);
    await other();
    expect(shell.listenerCount()).toBe(0);
  });

  it('subscribe delivers to each handler until its cleanup, also a cleanup before listen answered', async () => {
    const seen: string[] = [];
    const stop = subscribe({
      'chat-detached': () => seen.push('detached'),
      'navigate-tab': (e) => seen.push(`tab ${e.payload.tab}`)
    });
    await Promise.resolve();
    await Promise.resolve();
    await emit('chat-detached');
    await emit('navigate-tab', { panel: 'right', tab: 'voice' });
    expect(seen).toEqual(['detached', 'tab voice']);
    void stop();
    void stop();
    await emit('chat-detached');
    expect(seen).toHaveLength(2);
    await vi.waitFor(() => expect(shell.listenerCount()).toBe(0));

    // Destroyed at once: the subscriptions arrive after the cleanup and are removed then.
    void subscribe({ 'chat-detached': () => seen.push('late') })();
    await vi.waitFor(() => expect(shell.listenerCount()).toBe(0));
    await emit('chat-detached');
    expect(seen).toHaveLength(2);
  });

  it('subscribe keeps the other handlers when one subscription fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const listenOk = shell.ipc.listen;
    shell.ipc.listen = async (event, handler) => {
      if (event === 'chat-detached') throw 'kaputt';
      return listenOk(event, handler);
    };
    const seen: string[] = [];
    const stop = subscribe({ 'chat-detached': () => seen.push('x'), 'chat-reattached': () => seen.push('back') });
    await vi.waitFor(() => expect(shell.listenerCount()).toBe(1));
    await emit('chat-reattached');
    expect(seen).toEqual(['back']);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('chat-detached'), 'kaputt');
    void stop();
    await vi.waitFor(() => expect(shell.listenerCount()).toBe(0));
    warn.mockRestore();
  });

  it('subscribe tells when every subscription is made, and its cleanup when none is left', async () => {
    const stop = subscribe({ 'chat-detached': () => {}, 'chat-reattached': () => {} });
    await stop.ready;
    expect(shell.listenerCount()).toBe(2);
    await stop();
    expect(shell.listenerCount()).toBe(0);

    // A cleanup before the shell answered resolves only once the late subscriptions are gone.
    const early = subscribe({ 'chat-detached': () => {} });
    await early();
    expect(shell.listenerCount()).toBe(0);

    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const listenOk = shell.ipc.listen;
    shell.ipc.listen = async (event, handler) => {
      if (event === 'chat-detached') throw 'kaputt';
      return listenOk(event, handler);
    };
    const partly = subscribe({ 'chat-detached': () => {}, 'chat-reattached': () => {} });
    await expect(partly.ready).rejects.toBe('kaputt');
    await partly();
    expect(shell.listenerCount()).toBe(0);
    debug.mockRestore();
    warn.mockRestore();
  });

  it('reports the window label, and fails plainly without the shell', async () => {
    expect(windowLabel()).toBe('chat-detached');
    delete (globalThis as any).window;
    expect(() => windowLabel()).toThrow(/__TANDREL_IPC__/);
    await expect(invoke('get_current_version')).rejects.toThrow(/__TANDREL_IPC__/);
    await expect(listen('x', () => {})).rejects.toThrow(/__TANDREL_IPC__/);
  });

  it('passes raw operations through and tells the main window apart', async () => {
    await expect(invokeRaw('add', { x: 1, y: 1 })).resolves.toBe(2);
    expect(isMainWindow()).toBe(false);
    (globalThis as any).window = { __TANDREL_IPC__: { ...shell.ipc, label: 'main' } };
    expect(isMainWindow()).toBe(true);
    delete (globalThis as any).window;
    expect(isMainWindow()).toBe(false);
  });

  // Compile-time checks (tsc): known commands and events are typed by name.
  it('types commands and events by name', () => {
    const typed = async () => {
      const rows: ChatMessage[] = await invoke('load_messages', { sessionId: 's' });
      const model: string = await invoke('get_current_model');
      // @ts-expect-error wrong argument key
      await invoke('load_messages', { session: 's' });
      // @ts-expect-error a required argument is missing
      await invoke('save_message');
      // @ts-expect-error a known command's arguments are checked without a type argument
      await invoke('set_model', { model: 3 });
      await listen('queue-flushed', (e) => e.payload.toFixed());
      await listen('claude-text', (e) => readPayload('claude-text', e.payload).text?.length);
      // @ts-expect-error a daemon event's payload comes as it was sent, to be read first
      await listen('claude-text', (e) => e.payload.text);
      // @ts-expect-error a known event's payload is checked
      await emit('navigate-tab', { panel: 'right' });
      return [rows, model];
    };
    expect(typeof typed).toBe('function');
  });
});

describe('the readers of the event map', () => {
  // Each row: an event, what came, and what its reader makes of it.
  it.each<[EventName, unknown, unknown]>([
    ['claude-text', { text: 'a', extra: 1 }, { text: 'a' }],
    ['claude-text', 'a', {}],
    ['claude-text', null, {}],
    ['claude-text', ['a'], {}],
    ['claude-text', { text: 5 }, {}],
    [
      'claude-result',
      { session_id: null, cost: NaN, tokens: { input: 1.5, output: 7, cache: 1 }, model: 5, text: null },
      { session_id: null, tokens: { output: 7 }, text: null }
    ],
    ['claude-result', { cost: Infinity, tokens: [1, 2] }, {}],
    ['claude-result', { cost: -0.5, tokens: null }, { cost: -0.5, tokens: null }],
    ['claude-result', { tokens: { input: null, output: '3' } }, { tokens: { input: null } }],
    ['subagent-started', { id: 'k', depth: 2 ** 53 }, { id: 'k' }],
    ['subagent-started', { depth: null, parentAgentId: 1 }, {}],
    ['subagent-started', { depth: -2 }, { depth: -2 }],
    ['monitor', { type: 'api', details: [], durationMs: -Infinity }, { type: 'api' }],
    ['monitor', { details: null, durationMs: 1.5 }, { details: null, durationMs: 1.5 }],
    ['tool-end', { output: null, success: 'true' }, { output: null }],
    ['tool-start', { input: [1], tool: null }, { input: [1] }],
    ['session-reset', 'as it came', 'as it came'],
    ['queue-flushed', 3, 3]
  ])('%s: %j', (event, sent, read) => {
    expect(readPayload(event, sent)).toStrictEqual(read);
  });

  it('keeps free-form members as they came, without a copy', () => {
    const input = { command: 'ls' };
    const details = { k: [1] };
    expect(readPayload('tool-start', { input }).input).toBe(input);
    expect(readPayload('monitor', { details }).details).toBe(details);
  });
});
