// The bridge between a page and the shell: commands and built-in operations through the
// "tandrel" message handler (JSON as text both ways), event listeners, and the delivery entry
// the shell calls.
import { IPC_GLOBAL, type IpcConfig, type IpcEvent, type PageIpc, type ReplyChannel } from './types';

type Handler = (e: IpcEvent<unknown>) => void;

// The page gets the error as text, whatever was thrown.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e && typeof (e as { message?: unknown }).message === 'string') return (e as { message: string }).message;
  return String(e);
}

/** Fetches a parked reply's body (gzip-compressed JSON text in Latin-1) by its token. */
export type ReplyFetch = (token: string) => Promise<unknown>;

// A large reply waits in the shell, compressed; the page fetches it through the application's own
// scheme (same origin), unpacks and parses it there, off the shell's main thread. The body is
// unpacked natively piece by piece as it arrives, which keeps the unpacker's buffers small (the
// whole body in one piece makes it grow one buffer by doubling). Its text is Latin-1 (every other
// character escaped), which becomes a string almost for free, where UTF-8 costs as much as the
// parse.
let latin1: TextDecoder | undefined; // made at the first reply: the script also runs where none exists
export const fetchParkedReply: ReplyFetch = (token) =>
  fetch('/__reply/' + encodeURIComponent(token)).then(async (response) => {
    if (!response.ok || !response.body) throw 'Antwort nicht mehr verfügbar';
    const unpacked = await new Response(response.body.pipeThrough(new DecompressionStream('gzip'))).arrayBuffer();
    latin1 ??= new TextDecoder('latin1');
    return JSON.parse(latin1.decode(unpacked));
  });

// The shell answers every call with one text, which arrives as the channel's error: its first
// character says what the rest is. Any other error, and a value, come from WebKit itself.
const PARKED = '\u0001'; // the token of a parked reply
const VALUE = '\u0002'; // the value's JSON text
const ERROR = '\u0003'; // the error text

// No async functions here: a call that cannot even be sent throws where the page called it,
// as it always has.
export function createIpc(
  channel: ReplyChannel | undefined,
  config: IpcConfig,
  fetchReply: ReplyFetch = fetchParkedReply
): PageIpc {
  const { token, label } = config;
  // Event name -> its listeners, in the order they listened. A list is replaced, never changed,
  // so a delivery goes through the list as it was when the event came, whatever its handlers do.
  const listeners = new Map<string, ReadonlyArray<readonly [number, Handler]>>();
  // Subscriptions the shell has seen but not yet answered: events that arrive meanwhile are kept
  // for them (event name -> one list of payloads per subscription in flight).
  const inFlight = new Map<string, unknown[][]>();

  function invoke(cmd: string, args?: unknown): Promise<unknown> {
    if (!channel) return Promise.reject('Keine Verbindung zur Anwendung');
    let text: string | undefined;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    if (text === undefined) text = 'null';
    return channel.postMessage(token + '\n' + String(cmd) + '\n' + text).then(
      // WebKit's own answer to a call the shell let go unanswered.
      () => null,
      (e) => {
        const answer = errorText(e);
        const body = answer.slice(1);
        switch (answer.charAt(0)) {
          case VALUE:
            return body.length ? JSON.parse(body) : null;
          case PARKED:
            return fetchReply(body).catch((e) => {
              throw errorText(e);
            });
          case ERROR:
            throw body;
          default:
            throw answer;
        }
      }
    );
  }

  function listen(event: string, handler: Handler): Promise<number> {
    if (typeof handler !== 'function') return Promise.reject('Kein Handler angegeben');
    const early: unknown[] = [];
    const waiting = inFlight.get(event) ?? [];
    waiting.push(early);
    inFlight.set(event, waiting);
    const settle = () => {
      waiting.splice(waiting.indexOf(early), 1);
      if (!waiting.length && inFlight.get(event) === waiting) inFlight.delete(event);
    };
    return invoke('plugin:event|listen', { event }).then(
      (answer) => {
        settle();
        const id = answer as number;
        listeners.set(event, [...(listeners.get(event) ?? []), [id, handler]]);
        // The shell may deliver before its answer arrives: hand those events over now.
        const listening = () => listeners.get(event)?.some(([i]) => i === id) ?? false;
        for (const payload of early) if (listening()) call(event, id, handler, payload);
        return id;
      },
      (e) => {
        settle();
        throw e;
      }
    );
  }

  function call(event: string, id: number, handler: Handler, payload: unknown): void {
    try {
      handler({ event, id, payload });
    } catch (e) {
      // A listener's fault is the page's error; the other listeners still get the event.
      if (typeof reportError === 'function') reportError(e);
      else console.error(e);
    }
  }

  function unlisten(id: number): Promise<void> {
    let name: string | null = null;
    listeners.forEach((forEvent, event) => {
      if (!forEvent.some(([i]) => i === id)) return;
      name = event;
      const rest = forEvent.filter(([i]) => i !== id);
      if (rest.length) listeners.set(event, rest);
      else listeners.delete(event);
    });
    if (name === null) return Promise.resolve();
    return invoke('plugin:event|unlisten', { event: name, eventId: id }).then(() => {});
  }

  function emit(event: string, payload?: unknown): Promise<void> {
    return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload }).then(() => {});
  }

  function deliver(event: string, payloadText: string): void {
    if (!listeners.has(event) && !inFlight.has(event)) return;
    let payload: unknown;
    try {
      payload = JSON.parse(payloadText);
    } catch {
      payload = payloadText;
    }
    deliverValue(event, payload);
  }

  function deliverValue(event: string, payload: unknown): void {
    for (const early of inFlight.get(event) ?? []) early.push(payload);
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const [id, handler] of forEvent) call(event, id, handler, payload);
  }

  return { label, invoke, listen, unlisten, emit, __deliver: deliver, __deliverValue: deliverValue };
}

interface Host {
  webkit?: { messageHandlers?: { tandrel?: ReplyChannel } };
}

// Puts the bridge into `host` (the page's window) once: frozen, not writable, not enumerable.
export function installIpc(host: object, config: IpcConfig): void {
  if ((host as Record<string, unknown>)[IPC_GLOBAL]) return;
  const handlers = (host as Host).webkit && (host as Host).webkit!.messageHandlers;
  const channel = handlers && handlers.tandrel;
  Object.defineProperty(host, IPC_GLOBAL, {
    value: Object.freeze(createIpc(channel, config)),
    writable: false,
    configurable: false,
    enumerable: false
  });
}
