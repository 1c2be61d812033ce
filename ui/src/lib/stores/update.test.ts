import { describe, expect, it } from 'vitest';
import { get, writable } from 'svelte/store';
import { createUpdateDialog, updateView, type UpdateDeps, type UpdateInfo } from './update';

const CURRENT = '20260421-1620';

function info(patch: Partial<UpdateInfo> = {}): UpdateInfo {
  return {
    available: true,
    current_version: CURRENT,
    latest_version: '20260501-0900',
    release_notes: 'Neu',
    download_url: 'https://u.example/api/packages/quellnor/generic/tandrel/latest/T.AppImage',
    download_size: null,
    sha256: 'ab',
    bundle_url: null,
    bundle_sha256: null,
    ...patch
  };
}

// Commands answered from a table (a function may throw a text, as the backend rejects), events
// delivered by hand, timers run on request.
function harness(commands: Record<string, (args: any) => unknown>) {
  const calls: Array<[string, unknown]> = [];
  const handlers = new Map<string, (e: { payload: any }) => void>();
  const timers: Array<() => void> = [];
  const logs: unknown[][] = [];
  const deps: UpdateDeps = {
    async invoke(cmd, ...rest) {
      const args = rest[0];
      calls.push([cmd, args]);
      return (await commands[cmd](args)) as any;
    },
    subscribe(events) {
      for (const [event, handler] of Object.entries(events)) handlers.set(event, handler as any);
      return () => handlers.clear();
    },
    wait: async () => {},
    schedule: (_ms, fn) => {
      timers.push(fn);
      return () => {};
    },
    log: { debug: (...a) => logs.push(a), info: () => {} },
    open: writable(false),
    manual: writable(false)
  };
  const model = createUpdateDialog(deps);
  const view = () => updateView(get(model.state), get(deps.open));
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { deps, model, calls, handlers, timers, logs, view, flush };
}

describe('update dialog', () => {
  it('opens on its own only for an available update; a manual check opens "Aktuell"', async () => {
    const h = harness({ check_for_update: () => info({ available: false, latest_version: CURRENT }) });
    h.model.mount();
    h.timers[0]();
    await h.flush();
    expect(get(h.deps.open)).toBe(false);

    h.deps.manual.set(true);
    await h.flush();
    expect(get(h.deps.manual)).toBe(false);
    expect(h.view()).toMatchObject({ visible: true, title: 'Aktuell', body: 'upToDate', buttons: 'upToDate' });
  });

  it('shows a failed manual check as a failure, never as "Aktuell"', async () => {
    const notes = 'Update-Check fehlgeschlagen (Netzwerk): Connection refused';
    const h = harness({
      check_for_update: () => info({ available: false, latest_version: null, download_url: null, release_notes: notes })
    });
    h.model.mount();
    h.timers[0]();
    await h.flush();
    expect(get(h.deps.open)).toBe(false);
    expect(h.logs[0][0]).toBe('Auto-Update-Check fehlgeschlagen:');

    await h.model.checkForUpdate(true);
    expect(get(h.model.state).error).toBe(notes);
    expect(h.view()).toMatchObject({
      visible: true,
      title: 'Update-Check fehlgeschlagen',
      body: 'none',
      buttons: 'close'
    });
  });

  it("an automatic check leaves a failed manual check's dialog as it is", async () => {
    const notes = 'Update-Check fehlgeschlagen (Netzwerk): Connection refused';
    const h = harness({
      check_for_update: () => info({ available: false, latest_version: null, download_url: null, release_notes: notes })
    });
    h.model.mount();
    await h.model.checkForUpdate(true);
    const shown = h.view();
    expect(shown).toMatchObject({ visible: true, title: 'Update-Check fehlgeschlagen' });

    h.timers[0]();
    expect(h.view()).toEqual(shown);
    await h.flush();
    expect(h.view()).toEqual(shown);
    expect(get(h.model.state).error).toBe(notes);
  });

  it('keeps an earlier available result under a failed check', async () => {
    let fail = false;
    const h = harness({
      check_for_update: () => {
        if (fail) throw 'Manifest-JSON-Fehler: kaputt';
        return info();
      }
    });
    await h.model.checkForUpdate(false);
    fail = true;
    await h.model.checkForUpdate(true);
    expect(h.view()).toMatchObject({ title: 'Update verfuegbar', body: 'available', buttons: 'available' });
    expect(get(h.model.state).error).toBe('Manifest-JSON-Fehler: kaputt');
  });

  it('downloads with progress, then installs bundle and executable in order', async () => {
    let finish!: (p: string) => void;
    const h = harness({
      check_for_update: () => info({ bundle_url: 'https://u.example/b.tar.gz', bundle_sha256: 'cd' }),
      download_update: () => new Promise<string>((r) => (finish = r)),
      apply_bundle_update: () => null,
      apply_update: () => {
        throw 'Update nur für AppImage- oder Nix-Wrapper-Builds verfügbar.';
      }
    });
    h.model.mount();
    await h.flush();
    await h.model.checkForUpdate(false);
    expect(get(h.deps.open)).toBe(true);
    const download = h.model.startDownload();
    expect(h.view().buttons).toBe('downloading');
    h.handlers.get('update-progress')!({ payload: { downloaded: 10, total: 0, percent: 0 } });
    h.handlers.get('update-progress')!({ payload: { downloaded: 20, total: 20, percent: 100 } });
    finish('/cache/update.AppImage');
    await download;
    expect(get(h.model.state)).toMatchObject({
      ready: true,
      downloading: false,
      downloadedPath: '/cache/update.AppImage'
    });
    expect(get(h.model.state).progress).toEqual({ downloaded: 20, total: 20, percent: 100 });
    expect(h.view()).toMatchObject({ title: 'Update bereit', buttons: 'ready' });

    await h.model.installUpdate();
    expect(h.calls).toEqual([
      ['check_for_update', undefined],
      ['download_update', { downloadUrl: info().download_url, expectedSha256: 'ab' }],
      ['apply_bundle_update', { bundleUrl: 'https://u.example/b.tar.gz', expectedSha256: 'cd' }],
      ['apply_update', { updatePath: '/cache/update.AppImage' }]
    ]);
    // Refused: the error box, the available state again (ready is not restored).
    expect(h.view()).toMatchObject({ title: 'Update verfuegbar', buttons: 'available' });
    expect(get(h.model.state).error).toContain('Update nur für AppImage');
  });

  it('cannot be closed while preparing; closing otherwise resets all but the result', async () => {
    const h = harness({
      check_for_update: () => info(),
      download_update: () => '/p',
      apply_update: () => new Promise(() => {})
    });
    h.model.mount();
    await h.model.checkForUpdate(false);
    await h.model.startDownload();
    h.model.laterWhenReady();
    expect(get(h.deps.open)).toBe(false);
    expect(get(h.model.state)).toMatchObject({ ready: false, progress: null, downloadedPath: '/p' });
    h.deps.open.set(true);
    expect(h.view().buttons).toBe('available');

    void h.model.installUpdate();
    await h.flush();
    h.model.closeDialog();
    expect(get(h.deps.open)).toBe(true);
    expect(h.view()).toMatchObject({ title: 'Update wird vorbereitet...', buttons: 'preparing' });
  });

  it('a hash mismatch offers the download again', async () => {
    const h = harness({
      check_for_update: () => info(),
      download_update: () => {
        throw 'SHA256-Mismatch: erwartet ab, berechnet cd';
      }
    });
    await h.model.checkForUpdate(false);
    await h.model.startDownload();
    expect(h.view()).toMatchObject({ title: 'Update verfuegbar', buttons: 'available' });
    expect(get(h.model.state).error).toBe('SHA256-Mismatch: erwartet ab, berechnet cd');
  });
});
