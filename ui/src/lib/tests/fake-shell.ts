// Tests only: a recording stand-in for the object the shell injects into a page
// (window.__TANDREL_IPC__). Commands answer from a table (null when not listed); events are
// delivered synchronously to every listener, a batch in one go, as the shell's delivery does.
import { vi } from 'vitest';
import type { IpcEvent, TandrelIpc } from '$lib/ipc';

export type CommandFn = (args: any) => unknown;

export interface FakeShell {
  ipc: TandrelIpc;
  calls: Array<[string, any]>;
  commands: Record<string, CommandFn>;
  /** Names of the calls, optionally only those of one command. */
  called(cmd?: string): Array<[string, any]>;
  /** Delivers events one after the other within one task. */
  deliver(...events: Array<[string, unknown]>): void;
  /** Delivers one event whose payload is JSON text, as the shell's delivery entry does. */
  deliverText(event: string, payloadText: string): void;
  listenerCount(event?: string): number;
  install(): void;
  uninstall(): void;
}

export function fakeShell(label = 'main', commands: Record<string, CommandFn> = {}): FakeShell {
  const listeners = new Map<number, { event: string; handler: (e: IpcEvent<any>) => void }>();
  let nextId = 1;
  const calls: Array<[string, any]> = [];
  const ipc: TandrelIpc = {
    label,
    async invoke(cmd, args) {
      calls.push([cmd, args]);
      const fn = shell.commands[cmd];
      return fn ? await fn(args) : null;
    },
    async listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    async unlisten(id) {
      listeners.delete(id);
    },
    async emit(event, payload) {
      shell.deliver([event, payload ?? null]);
    },
    __deliverValue(event, payload) {
      shell.deliver([event, payload]);
    }
  };
  const shell: FakeShell = {
    ipc,
    calls,
    commands,
    called: (cmd) => (cmd ? calls.filter((c) => c[0] === cmd) : calls),
    deliver(...events) {
      for (const [event, payload] of events) shell.deliverText(event, JSON.stringify(payload ?? null));
    },
    deliverText(event, payloadText) {
      for (const [id, l] of [...listeners])
        if (l.event === event) l.handler({ event, id, payload: JSON.parse(payloadText) });
    },
    listenerCount: (event) => [...listeners.values()].filter((l) => !event || l.event === event).length,
    install() {
      // Under jsdom the page's window is there already; elsewhere a bare one stands in.
      if (typeof document !== 'undefined') (window as any).__TANDREL_IPC__ = ipc;
      else (globalThis as any).window = { __TANDREL_IPC__: ipc };
    },
    uninstall() {
      if (typeof document !== 'undefined') delete (window as any).__TANDREL_IPC__;
      else delete (globalThis as any).window;
    }
  };
  return shell;
}

/** Lets every pending promise chain run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}

/** Keeps the pages' log lines out of the test output (undone by `vi.restoreAllMocks`). */
export function quietConsole(): void {
  for (const level of ['log', 'debug', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
}
