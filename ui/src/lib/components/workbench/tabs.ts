// The two tab groups of the main page. Each tab's panel code is loaded the first time the tab
// is opened and then kept for the page's life.
import type { Component } from 'svelte';

export interface TabDef {
  id: string;
  icon: string;
  label: string;
  /** Loads the panel's code (a module whose default export is the panel component). */
  load: () => Promise<{ default: Component<any> }>;
}

// The panels behind the tabs come with their subsystems; until then each shows a placeholder.
const placeholder = () => import('./panels/PanelPlaceholder.svelte');

export const middleTabs: TabDef[] = [
  { id: 'activity', icon: '📋', label: 'Aktivität', load: placeholder },
  { id: 'monitor', icon: '📊', label: 'Monitor', load: placeholder },
  { id: 'perf', icon: '📈', label: 'Kosten', load: placeholder },
  { id: 'knowledge', icon: '📚', label: 'Wissen', load: placeholder },
  { id: 'memory', icon: '🧠', label: 'Gedächtnis', load: placeholder },
  { id: 'audit', icon: '📝', label: 'Historie', load: placeholder },
  { id: 'programs', icon: '🖥️', label: 'Programme', load: placeholder }
];

export const rightTabs: TabDef[] = [
  { id: 'agents', icon: '🤖', label: 'Agents', load: placeholder },
  { id: 'voice', icon: '🎤', label: 'Sprache', load: placeholder },
  { id: 'context', icon: '📌', label: 'Context', load: placeholder },
  { id: 'hooks', icon: '🪝', label: 'Hooks', load: placeholder },
  { id: 'guards', icon: '🛡️', label: 'Guard-Rails', load: placeholder },
  { id: 'settings', icon: '⚙️', label: 'Settings', load: placeholder }
];

// Panel cache: one load per tab id, shared by both groups and kept across rebuilds of the panes.
const cache = new Map<string, Promise<{ default: Component<any> }>>();

export function loadPanel(tab: TabDef): Promise<{ default: Component<any> }> {
  let loading = cache.get(tab.id);
  if (!loading) {
    loading = tab.load();
    cache.set(tab.id, loading);
    // A failed load may be tried again at the next opening of the tab.
    loading.catch(() => cache.delete(tab.id));
  }
  return loading;
}
