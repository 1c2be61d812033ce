// What the shell's page scripts put into a page and what they are given when injected.

/** The settings the shell hands the bridge script when it injects it. */
export interface IpcConfig {
  /** Known only to this window's script: the shell answers no message without it. */
  token: string;
  /** The label of the page's window. */
  label: string;
  /** The font families installed on this machine, in lower case (see `narrowFontLists`). */
  fonts?: string[];
}

/** The settings of the links script: the URL protocols ("https:") that leave for the desktop. */
export interface LinksConfig {
  externalSchemes: string[];
}

/** One delivered event: `id` is the id of the listener it was delivered to. */
export interface IpcEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

/** window.__TANDREL_IPC__ */
export interface PageIpc {
  readonly label: string;
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- each listener names its own payload type
  listen(event: string, handler: (e: IpcEvent<any>) => void): Promise<number>;
  unlisten(id: number): Promise<void>;
  emit(event: string, payload?: unknown): Promise<void>;
  /** The shell's delivery entry: one event to this page's listeners of `event`. */
  __deliver(event: string, payloadText: string): void;
  /** The same for a payload the shell already wrote as a value into its delivery script. */
  __deliverValue(event: string, payload: unknown): void;
}

/** WebKit's script message handler with reply: the shell's answer text comes as its error. */
export interface ReplyChannel {
  postMessage(message: string): Promise<unknown>;
}

export const IPC_GLOBAL = '__TANDREL_IPC__';
