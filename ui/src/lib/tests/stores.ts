// Tests only: fresh stores with their event wiring over a fake shell, one set per test, and the
// end of them after it.
import { vi } from 'vitest';
import { fakeShell, settle, type CommandFn, type FakeShell } from './fake-shell';

export type Stores = typeof import('$lib/stores');

export interface BootOptions {
  label?: string;
  /** The session shown; null leaves none chosen. */
  sessionId?: string | null;
  /** The chat panel's watchers run too. */
  watchers?: boolean;
}

let running: { shell: FakeShell; s: Stores; stopWatchers?: () => void } | null = null;

/** Stores loaded afresh (the module registry is reset), wired to a new shell answering from `commands`. */
export async function bootStores(
  commands: Record<string, CommandFn> = {},
  { label = 'main', sessionId = 'S1', watchers = true }: BootOptions = {}
): Promise<{ shell: FakeShell; s: Stores }> {
  vi.resetModules();
  const shell = fakeShell(label, commands);
  shell.install();
  const s = await import('$lib/stores');
  if (sessionId) s.currentSessionId.set(sessionId);
  await s.initEventListeners();
  running = { shell, s, stopWatchers: watchers ? s.startChatWatchers() : undefined };
  return { shell, s };
}

/** Stops what `bootStores` started last: the watchers, the wiring, the shell. */
export async function endStores(): Promise<void> {
  if (!running) return;
  const { shell, s, stopWatchers } = running;
  running = null;
  stopWatchers?.();
  await s.stopEventListeners();
  shell.uninstall();
}

/** Delivers the events one by one, letting what each one started run before the next. */
export async function deliverEach(shell: FakeShell, events: Array<[string, unknown]>): Promise<void> {
  for (const e of events) {
    shell.deliver(e);
    await settle(2);
  }
  await settle();
}
