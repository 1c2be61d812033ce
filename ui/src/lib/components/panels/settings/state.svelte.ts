// What the settings panel shows and changes: its loads (all at once; the permissions and the
// stored settings each fail on their own, never as an empty list) and the three switches.
import { get } from 'svelte/store';
import { invoke } from '$lib/ipc';
import type { Hook, ModelInfo, Permission, SlashCommand } from '$lib/generated/commands';
import { agentMode, currentModel, errorText } from '$lib/stores';
import { settingsRows, type SettingRow } from './settings';
import { Loader } from '../loader.svelte';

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

  readonly permissionsLoad = new Loader('Berechtigungen laden fehlgeschlagen:', async () => {
    this.permissions = await invoke('get_permissions');
  });

  readonly storedLoad = new Loader('Settings-Liste laden fehlgeschlagen:', async () => {
    this.stored = settingsRows(await invoke('get_all_settings'));
  });

  /** A failure of one of the first six keeps nothing of this load. */
  readonly all = new Loader('Settings laden fehlgeschlagen:', async () => {
    const [m, cur, mode, ver, cmds, hk] = await Promise.all([
      invoke('get_available_models'),
      invoke('get_current_model'),
      invoke('get_agent_mode'),
      invoke('get_current_version'),
      invoke('get_slash_commands'),
      invoke('list_hooks'),
      this.permissionsLoad.load(),
      this.storedLoad.load()
    ]);
    this.models = m;
    this.modelId = cur;
    currentModel.set(cur);
    agentMode.set(mode);
    this.version = ver;
    this.commands = cmds;
    this.hooks = hk;
  });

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
      await invoke('set_agent_mode', { mode: id });
      agentMode.set(id);
    });
  }

  async setModel(id: string) {
    if (id === this.modelId) return;
    this.changingModel = true;
    await this.act('Modell-Wechsel fehlgeschlagen:', 'Modell-Wechsel fehlgeschlagen', async () => {
      await invoke('set_model', { model: id });
      this.modelId = id;
      currentModel.set(id);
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
