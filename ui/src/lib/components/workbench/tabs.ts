// The two tab groups of the main page. Each tab's panel code is loaded the first time the tab
// is opened and then kept for the page's life; the panels shown from the start follow once the
// start is over, so that the conversation and the session list are drawn first.
import type { Component } from 'svelte';
import { startOver } from '$lib/stores/startup';

export interface TabDef {
  id: string;
  icon: string;
  label: string;
  /** Loads the panel's code (a module whose default export is the panel component). */
  load: () => Promise<{ default: Component }>;
}

export const middleTabs: TabDef[] = [
  { id: 'activity', icon: '📋', label: 'Aktivität', load: () => import('$lib/components/panels/ActivityPanel.svelte') },
  { id: 'monitor', icon: '📊', label: 'Monitor', load: () => import('$lib/components/panels/MonitorPanel.svelte') },
  { id: 'perf', icon: '📈', label: 'Kosten', load: () => import('$lib/components/panels/PerformancePanel.svelte') },
  { id: 'knowledge', icon: '📚', label: 'Wissen', load: () => import('$lib/components/panels/KnowledgePanel.svelte') },
  { id: 'memory', icon: '🧠', label: 'Gedächtnis', load: () => import('$lib/components/panels/MemoryPanel.svelte') },
  { id: 'audit', icon: '📝', label: 'Historie', load: () => import('$lib/components/panels/AuditLog.svelte') },
  { id: 'programs', icon: '🖥️', label: 'Programme', load: () => import('$lib/components/panels/ProgramsPanel.svelte') }
];

export const rightTabs: TabDef[] = [
  { id: 'agents', icon: '🤖', label: 'Agents', load: () => import('$lib/components/panels/AgentView.svelte') },
  { id: 'voice', icon: '🎤', label: 'Sprache', load: () => import('$lib/components/voice/VoicePanel.svelte') },
  { id: 'context', icon: '📌', label: 'Context', load: () => import('$lib/components/panels/ContextPanel.svelte') },
  { id: 'hooks', icon: '🪝', label: 'Hooks', load: () => import('$lib/components/panels/HooksPanel.svelte') },
  {
    id: 'guards',
    icon: '🛡️',
    label: 'Guard-Rails',
    load: () => import('$lib/components/panels/GuardRailsPanel.svelte')
  },
  { id: 'settings', icon: '⚙️', label: 'Settings', load: () => import('$lib/components/panels/SettingsPanel.svelte') }
];

// Panel cache: one load per tab id, shared by both groups and kept across rebuilds of the panes.
const cache = new Map<string, Promise<{ default: Component }>>();

export function loadPanel(tab: TabDef): Promise<{ default: Component }> {
  let loading = cache.get(tab.id);
  if (!loading) {
    loading = startOver().then(tab.load);
    cache.set(tab.id, loading);
    // A failed load may be tried again at the next opening of the tab.
    loading.catch(() => cache.delete(tab.id));
  }
  return loading;
}
