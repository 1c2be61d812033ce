// @vitest-environment jsdom
// Panels mounted in jsdom against the recording shell: each figure is what its label says, and
// an action once done is not offered again.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { quietConsole } from '$lib/tests/fake-shell';
import { sessionStats, stickyContextInfo } from '$lib/stores';
import { inTurn, mountPanel, type Mounted } from '$lib/tests/mounted';
import PerformancePanel from './PerformancePanel.svelte';
import HooksPanel from './HooksPanel.svelte';
import GuardRailsPanel from './GuardRailsPanel.svelte';
import ContextPanel from './ContextPanel.svelte';

let panel: Mounted | null = null;

beforeEach(quietConsole);
afterEach(() => {
  panel?.end();
  panel = null;
  stickyContextInfo.set(null);
  sessionStats.set({ totalTokensIn: 0, totalTokensOut: 0, totalCost: 0, messageCount: 0 });
  vi.restoreAllMocks();
});

const session = (id: string, cost: number, tokens: number) => ({
  id,
  claude_session_id: null,
  title: `Session ${id}`,
  working_dir: null,
  message_count: 1,
  token_input: tokens,
  token_output: tokens,
  cost_usd: cost,
  status: 'active',
  created_at: new Date().toISOString(),
  updated_at: new Date().toISOString(),
  last_message: null,
  stored_messages: 2
});

describe('cost panel', () => {
  it('after a failed first load shows the failure and only the figures it has', async () => {
    sessionStats.set({ totalTokensIn: 1200, totalTokensOut: 300, totalCost: 0.05, messageCount: 1 });
    panel = await mountPanel(PerformancePanel, {
      list_sessions: inTurn(new Error('database is locked'), [session('a', 0.25, 1000), session('b', 0.5, 2000)])
    });
    const text = () => panel!.target.textContent ?? '';
    expect(text()).toContain('Sitzungsstatistik konnte nicht geladen werden');
    // The current session's figures come from the chat, not from the failed listing.
    expect(panel.texts('[data-testid=cost-session]')).toEqual(['$0.05']);
    for (const figure of ['Heute (', 'Gesamt (', 'Gesamt (alle)', 'Letzte Sessions'])
      expect(text()).not.toContain(figure);

    await panel.click('button', '🔄 Erneut versuchen');
    expect(panel.texts('[data-testid=cost-total]')).toEqual(['$0.75']);
    expect(text()).toContain('Heute (2 Sessions)');
    expect(text()).toContain('Gesamt (alle)');
    expect(text()).not.toContain('konnte nicht geladen werden');
  });
});

describe('hooks panel', () => {
  it('shows the times of the executions as the other panels do, on the 24-hour clock', async () => {
    const evening = new Date(2026, 2, 1, 19, 22, 10);
    panel = await mountPanel(HooksPanel, {
      list_hooks: () => [],
      get_hook_executions: () => [
        {
          timestamp: evening.toISOString(),
          event: 'SessionStart',
          hook_name: 'log',
          duration_ms: 3,
          success: true,
          summary: 'ok'
        }
      ]
    });
    expect(panel.texts('.exec .time')).toEqual(['19:22:10']);
  });
});

describe('guard rails: the live feed', () => {
  const check = (command: string) => ({
    tool: 'Bash',
    command,
    risk: 'moderate',
    allowed: false,
    needs_confirmation: true,
    timestamp: Date.now()
  });

  it('a granted command shows that it is allowed and offers the grant no more', async () => {
    panel = await mountPanel(GuardRailsPanel, {
      get_permissions: () => [],
      get_blocked_patterns: () => [],
      add_permission: () => 'p-1'
    });
    panel.shell.deliver(
      ['guard-check', check('make install')],
      ['guard-check', check('npm test')],
      ['guard-check', check('make install')]
    );
    await panel.click('button', 'Live');
    expect(panel.texts('.live button.quick')).toHaveLength(3);

    await panel.click('.live button.quick');
    expect(
      panel.shell.called('add_permission').map(([, a]) => [a.pattern, a.tool, a.permissionType, a.action])
    ).toEqual([['make install', 'Bash', 'session', 'allow']]);
    // Both checks of that command are covered by the one rule; the other still offers its grant.
    expect(panel.texts('.live').map((t) => t.includes('✅ Erlaubt (Session)'))).toEqual([true, false, true]);
    expect(panel.texts('.live button.quick')).toEqual(['✅ Erlauben (Session)']);
    expect(panel.target.querySelectorAll('.live')[1].textContent).toContain('npm test');
  });
});

describe('the sticky context figure of the footer', () => {
  const summary = (entries: number, tokens: number) => ({
    loaded: true,
    entries,
    estimated_tokens: tokens,
    has_user_info: true,
    has_project: false,
    credentials_count: 0,
    rules_count: entries - 1
  });

  it('follows every entry the context panel sets or removes', async () => {
    panel = await mountPanel(ContextPanel, {
      list_sticky_context: () => [['user_info', 'Anna', 1]],
      get_full_context: () => 'Anna',
      set_sticky_context: () => null,
      remove_sticky_context: () => null,
      init_sticky_context: inTurn(summary(2, 80), summary(1, 20))
    });
    await panel.click('button', '+ Eintrag hinzufügen');
    const value = document.querySelector<HTMLTextAreaElement>('[data-testid=context-value]')!;
    value.value = 'Niemals force-push';
    value.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    await panel.click('button', '💾 Speichern');
    await vi.waitFor(() => expect(get(stickyContextInfo)?.estimatedTokens).toBe(80));

    await panel.click('button[title="Eintrag löschen"]');
    await vi.waitFor(() => expect(get(stickyContextInfo)).toMatchObject({ entries: 1, estimatedTokens: 20 }));
    expect(panel.shell.called('init_sticky_context')).toHaveLength(2);
  });
});
