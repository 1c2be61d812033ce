// The update dialog's shared stores and its state machine: check, download, install, close.
// The dialog component only renders what this holds; the root layout mounts the dialog and the
// settings panel asks for a manual check by setting `updateCheckManual`.
import { get, writable, type Readable, type Writable } from 'svelte/store';
import type { UpdateInfo } from '$lib/generated/commands';
import {
  invoke as ipcInvoke,
  subscribe as ipcSubscribe,
  type ArgsOf,
  type Commands,
  type EventHandlers
} from '$lib/ipc';
import type { UpdateProgressPayload } from '$lib/generated/events';

export type { UpdateInfo };
export type UpdateProgress = UpdateProgressPayload;

/** The dialog is open. */
export const updateDialogOpen = writable(false);
/** Set to true to ask for a manual check; the dialog sets it back at once and checks. */
export const updateCheckManual = writable(false);

export interface UpdateState {
  info: UpdateInfo | null;
  downloading: boolean;
  progress: UpdateProgress | null;
  error: string | null;
  downloadedPath: string | null;
  ready: boolean;
  preparing: boolean;
}

export const initialUpdateState = (): UpdateState => ({
  info: null,
  downloading: false,
  progress: null,
  error: null,
  downloadedPath: null,
  ready: false,
  preparing: false
});

/** What the dialog needs from outside; tests hand in their own. */
export interface UpdateDeps {
  invoke<K extends keyof Commands>(cmd: K, ...args: ArgsOf<K>): Promise<Commands[K]['result']>;
  subscribe(handlers: EventHandlers): () => void;
  wait(ms: number): Promise<void>;
  schedule(ms: number, fn: () => void): () => void;
  log: { debug(...a: unknown[]): void; info(...a: unknown[]): void };
  open: Writable<boolean>;
  manual: Writable<boolean>;
}

export const defaultUpdateDeps = (): UpdateDeps => ({
  invoke: ipcInvoke,
  subscribe: ipcSubscribe,
  wait: (ms) => new Promise((r) => setTimeout(r, ms)),
  schedule: (ms, fn) => {
    const id = setTimeout(fn, ms);
    return () => clearTimeout(id);
  },
  log: console,
  open: updateDialogOpen,
  manual: updateCheckManual
});

/** Failure texts arrive as strings; anything else is shown as its text. */
function message(e: unknown): string {
  return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
}

export interface UpdateDialogModel {
  state: Readable<UpdateState>;
  checkForUpdate(manual: boolean): Promise<void>;
  startDownload(): Promise<void>;
  installUpdate(): Promise<void>;
  closeDialog(): void;
  laterWhenReady(): void;
  /** Listeners, the manual-check subscription and the automatic check; answers the teardown. */
  mount(): () => void;
}

export function createUpdateDialog(deps: UpdateDeps = defaultUpdateDeps()): UpdateDialogModel {
  const state = writable<UpdateState>(initialUpdateState());
  const set = (patch: Partial<UpdateState>) => state.update((s) => ({ ...s, ...patch }));

  async function checkForUpdate(manual: boolean) {
    // Only a check the user asks for starts the dialog anew. The automatic one may come while the
    // dialog shows a manual check's failure: clearing that would take the dialog away under the
    // user's keyboard.
    if (manual) set({ error: null });
    try {
      const info = await deps.invoke('check_for_update');
      // An unreachable server or an HTTP error comes back as a result without a latest
      // version: that is a failed check, never "up to date".
      if (!info.available && info.latest_version === null) throw info.release_notes ?? 'Update-Check fehlgeschlagen';
      set({ info });
      if (info.available || manual) deps.open.set(true);
    } catch (e) {
      if (manual) {
        set({ error: message(e) });
        deps.open.set(true);
      } else {
        deps.log.debug('Auto-Update-Check fehlgeschlagen:', e);
      }
    }
  }

  async function startDownload() {
    const info = get(state).info;
    if (!info?.download_url) return;
    set({ downloading: true, error: null, progress: { downloaded: 0, total: 0, percent: 0 } });
    try {
      const path = await deps.invoke('download_update', {
        downloadUrl: info.download_url,
        // A missing checksum goes through as before; the backend refuses it.
        expectedSha256: info.sha256 as string
      });
      deps.log.info('Download abgeschlossen:', path);
      const total = get(state).progress?.total ?? 0;
      set({ downloadedPath: path, progress: { downloaded: total, total, percent: 100 } });
      await deps.wait(600);
      set({ downloading: false, ready: true });
    } catch (e) {
      set({ error: message(e), downloading: false });
    }
  }

  async function installUpdate() {
    const { info, downloadedPath } = get(state);
    if (!downloadedPath) return;
    set({ ready: false, preparing: true });
    try {
      if (info?.bundle_url)
        await deps.invoke('apply_bundle_update', {
          bundleUrl: info.bundle_url,
          expectedSha256: info.bundle_sha256 as string
        });
      // On success this never answers: the application restarts.
      await deps.invoke('apply_update', { updatePath: downloadedPath });
    } catch (e) {
      set({ preparing: false, error: message(e) });
    }
  }

  function closeDialog() {
    if (!get(state).preparing) deps.open.set(false);
  }

  function laterWhenReady() {
    set({ ready: false });
    deps.open.set(false);
  }

  function mount() {
    const unsubscribe = deps.subscribe({
      'update-progress': (e) => set({ progress: e.payload }),
      'update-preparing': () => set({ preparing: true })
    });
    const unsubscribeManual = deps.manual.subscribe((v) => {
      if (!v) return;
      deps.manual.set(false);
      void checkForUpdate(true);
    });
    // Closing (outside of an installation) leaves only the check result and the download path.
    const unsubscribeOpen = deps.open.subscribe((open) => {
      if (open) return;
      const s = get(state);
      if (!s.preparing) set({ downloading: false, progress: null, error: null, ready: false, preparing: false });
    });
    const cancelAuto = deps.schedule(3000, () => void checkForUpdate(false));
    return () => {
      cancelAuto();
      unsubscribeManual();
      unsubscribeOpen();
      unsubscribe();
    };
  }

  return { state, checkForUpdate, startDownload, installUpdate, closeDialog, laterWhenReady, mount };
}

export type TitleCase = 'preparing' | 'ready' | 'upToDate' | 'failed' | 'available';
export type BodyCase = 'preparing' | 'ready' | 'upToDate' | 'available' | 'none';
export type ButtonsCase = 'preparing' | 'ready' | 'upToDate' | 'downloading' | 'available' | 'close';

export interface UpdateView {
  visible: boolean;
  title: string;
  titleCase: TitleCase;
  body: BodyCase;
  buttons: ButtonsCase;
  upToDate: boolean;
}

const TITLES: Record<TitleCase, string> = {
  preparing: 'Update wird vorbereitet...',
  ready: 'Update bereit',
  upToDate: 'Aktuell',
  failed: 'Update-Check fehlgeschlagen',
  available: 'Update verfuegbar'
};

/** Which title, body and buttons the dialog shows: the first matching case of each. */
export function updateView(s: UpdateState, open: boolean): UpdateView {
  const available = s.info?.available === true;
  const upToDate = open && s.info !== null && !available && s.error === null;
  const titleCase: TitleCase = s.preparing
    ? 'preparing'
    : s.ready
      ? 'ready'
      : upToDate
        ? 'upToDate'
        : s.error !== null && !available
          ? 'failed'
          : 'available';
  const body: BodyCase = s.preparing
    ? 'preparing'
    : s.ready
      ? 'ready'
      : upToDate
        ? 'upToDate'
        : available
          ? 'available'
          : 'none';
  const buttons: ButtonsCase = s.preparing
    ? 'preparing'
    : s.ready
      ? 'ready'
      : upToDate
        ? 'upToDate'
        : s.downloading
          ? 'downloading'
          : available
            ? 'available'
            : 'close';
  return {
    visible: open && (s.info !== null || s.error !== null || s.preparing),
    title: TITLES[titleCase],
    titleCase,
    body,
    buttons,
    upToDate
  };
}
