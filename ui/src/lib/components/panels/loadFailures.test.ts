// @vitest-environment jsdom
// Panels mounted in jsdom against the recording shell: a load that fails is shown as a failure
// with "🔄 Erneut versuchen" (never as an empty list), and trying again shows what then arrives.
import { afterEach, describe, expect, it } from 'vitest';
import type { CommandFn } from '$lib/tests/fake-shell';
import { inTurn, mountPanel, type Mounted } from '$lib/tests/mounted';
import SettingsPanel from './SettingsPanel.svelte';
import ProgramsPanel from './ProgramsPanel.svelte';

let panel: Mounted | null = null;

afterEach(() => {
  panel?.end();
  panel = null;
});

async function show(component: any, commands: Record<string, CommandFn>): Promise<HTMLElement> {
  panel = await mountPanel(component, commands);
  return panel.target;
}

const click = (_target: HTMLElement, selector: string, text: string) => panel!.click(selector, text);

const permission = {
  id: 'p1',
  pattern: 'git push',
  tool: 'Bash',
  path_pattern: null,
  permission_type: 'Permanent',
  action: 'Allow',
  created_at: '2026-01-01T00:00:00Z',
  use_count: 0,
  last_used: null
};

const settingsCommands = (
  getPermissions: CommandFn,
  getAllSettings: CommandFn = () => []
): Record<string, CommandFn> => ({
  get_available_models: () => [],
  get_current_model: () => 'sonnet',
  get_agent_mode: () => 'solo',
  get_current_version: () => '1.2.3',
  get_slash_commands: () => [],
  list_hooks: () => [],
  get_permissions: getPermissions,
  get_all_settings: getAllSettings
});

describe('settings: permissions', () => {
  it.each<[string, unknown[], string[], string[]]>([
    ['an empty list is the empty state', [[]], ['Keine expliziten Berechtigungen gesetzt.'], ['Erneut versuchen']],
    [
      'a failure is a failure',
      [new Error('Guard-Rails gesperrt')],
      ['⚠️ Berechtigungen konnten nicht geladen werden', 'Guard-Rails gesperrt', '🔄 Erneut versuchen'],
      ['Keine expliziten Berechtigungen gesetzt.']
    ],
    [
      'a failure leaves the other sections loaded',
      [new Error('Guard-Rails gesperrt')],
      ['Berechtigungen konnten'],
      ['Einstellungen konnten nicht geladen werden']
    ]
  ])('%s', async (_name, answers, shown, absent) => {
    const target = await show(SettingsPanel, settingsCommands(inTurn(...answers)));
    await click(target, '.cat', 'Berechtigungen');
    for (const t of shown) expect(target.textContent).toContain(t);
    for (const t of absent) expect(target.textContent).not.toContain(t);
  });

  it('trying again shows the permissions that then arrive', async () => {
    const target = await show(SettingsPanel, settingsCommands(inTurn(new Error('Guard-Rails gesperrt'), [permission])));
    await click(target, '.cat', 'Berechtigungen');
    await click(target, 'button', '🔄 Erneut versuchen');
    expect(target.textContent).toContain('git push');
    expect(target.textContent).toContain('✓ Erlaubt');
    expect(target.textContent).not.toContain('konnten nicht geladen werden');
    expect(panel!.shell.called('get_permissions')).toHaveLength(2);
  });
});

describe('settings: stored settings', () => {
  it('a failure is shown in the about section and trying again lists what then arrives', async () => {
    const target = await show(
      SettingsPanel,
      settingsCommands(() => [], inTurn(new Error('database is locked'), [['theme', 'dunkel']]))
    );
    await click(target, '.cat', 'Über');
    expect(target.textContent).toContain('⚠️ Gespeicherte Settings konnten nicht geladen werden');
    expect(target.textContent).toContain('database is locked');
    expect(target.textContent).toContain('GTK 3 + WebKitGTK 4.1');
    expect(target.querySelector('[data-testid=settings-all]')).toBeNull();

    await click(target, 'button', '🔄 Erneut versuchen');
    expect(target.querySelector('[data-testid=settings-all]')?.textContent).toContain('dunkel');
    expect(target.textContent).not.toContain('konnten nicht geladen werden');
  });
});

const action = {
  id: 'kate',
  name: 'Kate öffnen',
  icon: '📝',
  category: 'Editor',
  description: 'Kate Texteditor starten'
};

describe('programs: desktop actions', () => {
  it('a failed load shows the failure, and trying again fills the grid', async () => {
    const target = await show(ProgramsPanel, {
      dbus_list_actions: inTurn(new Error('Aktionen nicht verfügbar'), [action]),
      list_mcp_servers: () => [],
      playwright_info: () => ({ available: true, hint: '' }),
      xvfb_status: () => ({ running: false, display_num: 1, pid: null, resolution: '1920x1080x24' })
    });
    expect(target.textContent).toContain('⚠️ Aktionen konnten nicht geladen werden');
    expect(target.textContent).toContain('Aktionen nicht verfügbar');
    expect(target.querySelectorAll('[data-action]')).toHaveLength(0);

    await click(target, 'button', '🔄 Erneut versuchen');
    expect(target.querySelectorAll('[data-action=kate]')).toHaveLength(1);
    expect(target.textContent).not.toContain('konnten nicht geladen werden');
  });
});
