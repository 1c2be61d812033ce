// What the settings panel shows and changes: its loads (all at once; the permissions and the
// stored settings each fail on their own, never as an empty list) and the three switches.
import { get } from 'svelte/store';
import { invoke } from '$lib/ipc';
import type { Hook, ModelInfo, Permission, SlashCommand } from '$lib/generated/commands';
import { agentMode, errorText, loadSetting, saveSetting } from '$lib/stores';
import { settingsRows, type SettingRow } from './settings';
import { Loader } from '../loader.svelte';

/** Awaits every promise of the object at once: their results under the same names. */
async function allOf<T extends Record<string, unknown>>(promises: { [K in keyof T]: Promise<T[K]> }): Promise<T> {
  const names = Object.keys(promises);
  const results = await Promise.all(Object.values(promises));
  return Object.fromEntries(names.map((name, i) => [name, results[i]])) as T;
}

export class Settings {
  models: ModelInfo[] = $state([]);
  modelId = $state('');
  changingModel = $state(false);
  version = $state('');
  commands: SlashCommand[] = $state([]);
  hooks: Hook[] = $state([]);
  permissions: Permission[] = $state([]);
  stored: SettingRow[] = $state([]);
  /** The failure of the last switch; '' after a success. */
  actionError = $state('');

  readonly permissionsLoad = new Loader(
    'Berechtigungen laden fehlgeschlagen:',
    () => invoke('get_permissions'),
    (p) => (this.permissions = p)
  );

  readonly storedLoad = new Loader(
    'Settings-Liste laden fehlgeschlagen:',
    () => invoke('get_all_settings'),
    (rows) => (this.stored = settingsRows(rows))
  );

  /** A failure of any load but the permissions' and the stored list's (which show their own) fails it whole. */
  readonly all = new Loader(
    'Settings laden fehlgeschlagen:',
    () =>
      allOf({
        models: invoke('get_available_models'),
        model: loadSetting('claude_model'),
        mode: loadSetting('agent_mode'),
        version: invoke('get_current_version'),
        commands: invoke('get_slash_commands'),
        hooks: invoke('list_hooks'),
        permissions: this.permissionsLoad.load(),
        stored: this.storedLoad.load()
      }),
    (loaded) => {
      this.models = loaded.models;
      this.modelId = loaded.model;
      this.version = loaded.version;
      this.commands = loaded.commands;
      this.hooks = loaded.hooks;
    }
  );

  private async act(logLine: string, failure: string, work: () => Promise<void>) {
    try {
      await work();
      this.actionError = '';
    } catch (e) {
      console.error(logLine, e);
      this.actionError = `${failure}: ${errorText(e)}`;
    }
  }

  async setMode(id: string) {
    if (id === get(agentMode)) return;
    await this.act('Modus-Wechsel fehlgeschlagen:', 'Modus-Wechsel fehlgeschlagen', async () => {
      await saveSetting('agent_mode', id);
    });
  }

  async setModel(id: string) {
    if (id === this.modelId) return;
    this.changingModel = true;
    await this.act('Modell-Wechsel fehlgeschlagen:', 'Modell-Wechsel fehlgeschlagen', async () => {
      await saveSetting('claude_model', id);
      this.modelId = id;
    });
    this.changingModel = false;
  }

  async toggleHook(h: Hook) {
    await this.act('Hook-Toggle fehlgeschlagen:', 'Hook-Toggle fehlgeschlagen', async () => {
      await invoke('set_hook_enabled', { event: h.event, hookName: h.name, enabled: !h.enabled });
      this.hooks = this.hooks.map((x) => (x.name === h.name ? { ...x, enabled: !x.enabled } : x));
    });
  }
}
