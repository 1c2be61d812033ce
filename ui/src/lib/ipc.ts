// The page's road to the backend: a thin, typed wrapper around the object that the shell
// injects into every page of the application (window.__TANDREL_IPC__).

/** One delivered event: `id` is the id of the listener it was delivered to. */
export interface IpcEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

/** What the shell injects. */
export interface TandrelIpc {
  label: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: IpcEvent<any>) => void): Promise<number>;
  unlisten(id: number): Promise<void>;
  emit(event: string, payload?: unknown): Promise<void>;
}

export type EventHandler<T> = (e: IpcEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

function bridge(): TandrelIpc {
  const ipc = typeof window === 'undefined' ? undefined : window.__TANDREL_IPC__;
  if (!ipc) throw new Error('Keine Verbindung zum Backend (window.__TANDREL_IPC__ fehlt)');
  return ipc;
}

/** Calls an application command (or a "plugin:group|op" operation); rejects with the error text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().invoke(cmd, args)) as T;
}

/**
 * Subscribes `handler` to `event`. The answer removes the subscription; calling it more than
 * once does nothing.
 */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const ipc = bridge();
  const id = await ipc.listen(event, handler as EventHandler<any>);
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    await ipc.unlisten(id);
  };
}

/** Sends an event to the listeners of every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await bridge().emit(event, payload);
}

/** The label of this page's window: "main", "chat-detached" or "presentation". */
export function windowLabel(): string {
  return bridge().label;
}
