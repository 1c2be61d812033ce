// The page's settings: one store per key of the settings table (`$lib/generated/settings`, written
// from the backend's), holding the stored value once read or written and the key's default until
// then. Every read and write of a setting on the page goes through here, typed by key.
import { derived, writable, type Readable, type Writable } from 'svelte/store';
import { invoke } from '$lib/ipc';
import { settingDefaults, type SettingKey, type Settings } from '$lib/generated/settings';

export type { SettingKey, Settings };

interface Road<K extends SettingKey> {
  read(): Promise<Settings[K]>;
  write(value: NonNullable<Settings[K]>): Promise<unknown>;
}

// Keys with commands of their own: a change also goes to the daemon, and an unset key is read as
// its default by the backend. Every other key goes through `get_setting` and `set_setting`.
const ownRoads: { [K in SettingKey]?: Road<K> } = {
  agent_mode: { read: () => invoke('get_agent_mode'), write: (mode) => invoke('set_agent_mode', { mode }) },
  claude_model: { read: () => invoke('get_current_model'), write: (model) => invoke('set_model', { model }) }
};

function road<K extends SettingKey>(key: K): Road<K> {
  return (
    ownRoads[key] ?? {
      read: async () => ((await invoke('get_setting', { key })) ?? settingDefaults[key]) as Settings[K],
      write: (value) => invoke('set_setting', { key, value })
    }
  );
}

const stores = Object.fromEntries(
  Object.entries(settingDefaults).map(([key, fallback]) => [key, writable(fallback)])
) as { [K in SettingKey]: Writable<Settings[K]> };

// The keys whose stored value this page has read or written; until then a store holds the default,
// which a view that names the value (the model's badge) does not show as if it were the stored one.
const known = writable<ReadonlySet<SettingKey>>(new Set());
function markKnown(key: SettingKey): void {
  known.update((keys) => (keys.has(key) ? keys : new Set([...keys, key])));
}

/** Whether the setting's stored value has been read or written on this page. */
export function settingKnown(key: SettingKey): Readable<boolean> {
  return derived(known, (keys) => keys.has(key));
}

/** The setting's store. */
export function setting<K extends SettingKey>(key: K): Writable<Settings[K]> {
  return stores[key];
}

/** Reads the stored value into the setting's store, and answers it. */
export async function loadSetting<K extends SettingKey>(key: K): Promise<Settings[K]> {
  const value = await road(key).read();
  stores[key].set(value);
  markKnown(key);
  return value;
}

/** Stores the value, then shows it in the setting's store; a failure leaves the store as it was. */
export async function saveSetting<K extends SettingKey>(key: K, value: NonNullable<Settings[K]>): Promise<void> {
  await road(key).write(value);
  stores[key].set(value);
  markKnown(key);
}

/** The agents' mode; the daemon's "mode-changed" also sets it. */
export const agentMode = setting('agent_mode');
/** The model; an answer's result also sets it, to the model that gave it. */
export const currentModel = setting('claude_model');
/** Whether the model is the stored one yet (the badges wait for it rather than show the default). */
export const modelKnown = settingKnown('claude_model');
