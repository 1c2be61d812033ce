// The page's road to the backend: a thin, typed wrapper around the object that the shell
// injects into every page of the application (window.__TANDREL_IPC__).
import type { Commands } from '$lib/generated/commands';
import type { DaemonEventName, Events } from '$lib/generated/events';
import type { IpcEvent, PageIpc } from '../page-bridge/types';
import { ignoreFailure } from '$lib/utils/ignore';

export type { Commands } from '$lib/generated/commands';
export type { DaemonEventName, Events, EventName, PayloadOf } from '$lib/generated/events';

/** What the shell injects, as far as the page uses it: the delivery entry is the shell's alone. */
export type TandrelIpc = Omit<PageIpc, '__deliver'>;
export type { IpcEvent };

export type EventHandler<T> = (e: IpcEvent<T>) => void;
/**
 * What a listener of `E` is handed: a daemon event's payload as it came, to be read by
 * `readPayload` (generated/events.ts); any other's as its type.
 */
export type DeliveredPayload<E extends keyof Events> = E extends DaemonEventName ? unknown : Events[E];
export type UnlistenFn = () => Promise<void>;

/** The argument list of a command: optional when the command takes no required argument. */
// eslint-disable-next-line @typescript-eslint/no-empty-object-type -- {} extends: no required key
export type ArgsOf<K extends keyof Commands> = {} extends Commands[K]['args']
  ? [args?: Commands[K]['args']]
  : [args: Commands[K]['args']];

function bridge(): TandrelIpc {
  const ipc = typeof window === 'undefined' ? undefined : window.__TANDREL_IPC__;
  if (!ipc) throw new Error('Keine Verbindung zum Backend (window.__TANDREL_IPC__ fehlt)');
  return ipc;
}

/** Calls an application command; rejects with the error text. Typed over `Commands`. */
export function invoke<K extends keyof Commands>(cmd: K, ...args: ArgsOf<K>): Promise<Commands[K]['result']>;
/**
 * The untyped form, for a name outside `Commands` or with an explicit result type
 * (`invoke<string>('get_current_version')`); a known name without a type argument must match its
 * arguments.
 */
export function invoke<T = unknown, C extends string = string>(
  cmd: C extends keyof Commands ? never : C,
  args?: Record<string, unknown>
): Promise<T>;
export async function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  return await bridge().invoke(cmd, args ?? {});
}

/** Calls a command by a name outside `Commands` (the shell's "plugin:group|op" operations). */
export async function invokeRaw<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().invoke(cmd, args)) as T;
}

/**
 * Subscribes `handler` to `event`. The answer removes the subscription; calling it more than
 * once does nothing. Typed over `Events`; an explicit payload type (`listen<T>(name, …)`) or a
 * name outside `Events` gives the untyped form.
 */
export function listen<E extends keyof Events>(
  event: E,
  handler: EventHandler<DeliveredPayload<E>>
): Promise<UnlistenFn>;
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
export async function listen(event: string, handler: EventHandler<unknown>): Promise<UnlistenFn> {
  const ipc = bridge();
  const id = await ipc.listen(event, handler);
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    await ipc.unlisten(id);
  };
}

/** A handler per event name, for `subscribe`. */
export type EventHandlers = { [E in keyof Events]?: EventHandler<DeliveredPayload<E>> };

/**
 * What `subscribe` answers: called, it removes every subscription (more calls do nothing) and
 * resolves once none is left, to be returned from `onMount` or `$effect`.
 */
export interface Subscription {
  (): Promise<void>;
  /** Resolves once every subscription is made; rejects with the first failure. */
  readonly ready: Promise<void>;
}

/**
 * Subscribes every handler of `handlers`, in their order. A cleanup that runs before a
 * subscription is made still removes it once it is; a failed subscription is reported and leaves
 * the others in place.
 */
export function subscribe(handlers: EventHandlers): Subscription {
  let ended = false;
  const made: UnlistenFn[] = [];
  const removing: Promise<void>[] = [];
  const remove = (unlisten: UnlistenFn) =>
    removing.push(unlisten().catch((e) => ignoreFailure('Event-Abo beim Abmelden schon fort:', e)));
  const pending = Object.entries(handlers)
    .filter(([, handler]) => handler)
    .map(([event, handler]) =>
      listen(event, handler as EventHandler<unknown>).then(
        (unlisten) => {
          if (ended) remove(unlisten);
          else made.push(unlisten);
        },
        (e) => {
          console.warn(`Event-Abo ${event} fehlgeschlagen:`, e);
          throw e;
        }
      )
    );
  const ready = Promise.all(pending).then(() => {});
  // Each failure is reported above; a caller need not wait for `ready`.
  ready.catch((e) => ignoreFailure('Event-Abos unvollständig:', e));
  const end = async () => {
    if (!ended) {
      ended = true;
      for (const unlisten of made.splice(0)) remove(unlisten);
    }
    await Promise.allSettled(pending);
    await Promise.all(removing);
  };
  return Object.assign(end, { ready });
}

/** Sends an event to the listeners of every window; a known event's payload must match `Events`. */
export function emit<E extends keyof Events>(event: E, payload?: Events[E]): Promise<void>;
export function emit<C extends string>(event: C extends keyof Events ? never : C, payload?: unknown): Promise<void>;
export async function emit(event: string, payload?: unknown): Promise<void> {
  await bridge().emit(event, payload);
}

/** The label of this page's window: "main", "chat-detached" or "presentation". */
export function windowLabel(): string {
  return bridge().label;
}

/** Only the main window records (stores answers and totals, fires hooks, tracks errors, sends slides). */
export function isMainWindow(): boolean {
  try {
    return windowLabel() === 'main';
  } catch (e) {
    ignoreFailure('Ohne Shell kein Hauptfenster:', e);
    return false;
  }
}
