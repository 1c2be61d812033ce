import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { settingDefaults } from '$lib/generated/settings';
import { fakeShell, type CommandFn, type FakeShell } from '$lib/tests/fake-shell';

type Store = typeof import('./settings');

let shell: FakeShell;

// A fresh module per test: the stores are the page's, kept for its whole life.
async function boot(commands: Record<string, CommandFn>): Promise<Store> {
  vi.resetModules();
  shell = fakeShell('main', commands);
  shell.install();
  return import('./settings');
}

afterEach(() => shell?.uninstall());

describe('settings store', () => {
  it('holds every key of the table at its default until read', async () => {
    const s = await boot({});
    for (const [key, fallback] of Object.entries(settingDefaults))
      expect(get(s.setting(key as keyof typeof settingDefaults))).toBe(fallback);
    expect(get(s.agentMode)).toBe('solo');
    expect(get(s.currentModel)).toBe('opus');
  });

  // The badges show the model only once it is the stored one, never the default in its place.
  it('tells a read or written value from the default it stands in for', async () => {
    const s = await boot({ get_current_model: () => 'sonnet', set_setting: () => null });
    expect(get(s.modelKnown)).toBe(false);
    expect(await s.loadSetting('claude_model')).toBe('sonnet');
    expect(get(s.modelKnown)).toBe(true);
    const host = s.settingKnown('update_host');
    expect(get(host)).toBe(false);
    await s.saveSetting('update_host', 'u.example:8443');
    expect(get(host)).toBe(true);
  });

  // Each key by its own road: the mode and the model through their commands (which also tell the
  // daemon), any other key through get_setting and set_setting.
  it.each([
    ['agent_mode', 'get_agent_mode', 'set_agent_mode', {}, { mode: 'experten' }, 'experten'],
    ['claude_model', 'get_current_model', 'set_model', {}, { model: 'haiku' }, 'haiku'],
    [
      'update_host',
      'get_setting',
      'set_setting',
      { key: 'update_host' },
      { key: 'update_host', value: 'u.example:8443' },
      'u.example:8443'
    ]
  ] as const)('%s is read by %s and written by %s', async (key, reader, writer, readArgs, writeArgs, value) => {
    const stored: Record<string, string> = {
      agent_mode: 'handlanger',
      claude_model: 'sonnet',
      update_host: 'alt.example'
    };
    const s = await boot({ [reader]: () => stored[key], [writer]: () => null });
    expect(await s.loadSetting(key)).toBe(stored[key]);
    expect(get(s.setting(key))).toBe(stored[key]);
    expect(shell.called(reader)).toEqual([[reader, readArgs]]);

    await s.saveSetting(key, value);
    expect(get(s.setting(key))).toBe(value);
    expect(shell.called(writer)).toEqual([[writer, writeArgs]]);
    expect(shell.calls.map((c) => c[0])).toEqual([reader, writer]);
  });

  it('reads an unset key as its default', async () => {
    const s = await boot({ get_setting: () => null });
    expect(await s.loadSetting('update_token')).toBeNull();
    expect(get(s.setting('update_token'))).toBeNull();
  });

  it('keeps the shown value when a write fails, and fails the caller', async () => {
    const s = await boot({
      get_agent_mode: () => 'auto',
      set_agent_mode: () => {
        throw 'Daemon nicht erreichbar';
      }
    });
    await s.loadSetting('agent_mode');
    await expect(s.saveSetting('agent_mode', 'solo')).rejects.toBe('Daemon nicht erreichbar');
    expect(get(s.agentMode)).toBe('auto');
  });
});
