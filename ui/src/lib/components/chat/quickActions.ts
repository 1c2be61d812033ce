// The quick-action palette's fixed entries and its filter.
import type { Commands } from '$lib/generated/commands';

/** Commands without a required argument: an action calls them by name alone. */
export type ArglessCommand = {
  // eslint-disable-next-line @typescript-eslint/no-empty-object-type -- {} extends: no required key
  [K in keyof Commands]: {} extends Commands[K]['args'] ? K : never;
}[keyof Commands];

export interface QuickAction {
  id: string;
  label: string;
  description: string;
  icon: string;
  category: string;
  shortcut?: string;
  /** Sent as a chat message when not empty. */
  command?: string;
  /** A backend command called directly. */
  invoke?: ArglessCommand;
}

export const actionGroups: { id: string; heading: string }[] = [
  { id: 'build', heading: '🔨 Build & Deploy' },
  { id: 'git', heading: '📦 Git' },
  { id: 'session', heading: '💬 Session' },
  { id: 'navigation', heading: '🧭 Navigation' },
  { id: 'voice', heading: '🎤 Sprache' },
  { id: 'tools', heading: '🛠️ Tools' }
];

export const quickActions: QuickAction[] = [
  {
    id: 'build',
    icon: '🔨',
    label: 'Build starten',
    description: 'Desktop-App im nix-shell kompilieren (GTK + WebKitGTK)',
    category: 'build',
    shortcut: 'B',
    command: '/build'
  },
  {
    id: 'deploy',
    icon: '🚀',
    label: 'Deployen',
    description: 'Build + Push + CI/CD Pipeline starten',
    category: 'build',
    shortcut: 'D',
    command: '/deploy'
  },
  {
    id: 'test',
    icon: '🧪',
    label: 'Tests ausführen',
    description: 'cargo test + npm test',
    category: 'build',
    shortcut: 'T',
    command: 'Führe alle Tests aus (cargo test und npm test)'
  },
  {
    id: 'lint',
    icon: '✨',
    label: 'Lint & Format',
    description: 'Code prüfen und formatieren',
    category: 'build',
    command: 'Führe cargo clippy und npm run lint aus und behebe alle Warnungen'
  },
  {
    id: 'commit',
    icon: '📝',
    label: 'Commit erstellen',
    description: 'Änderungen committen mit sinnvoller Message',
    category: 'git',
    shortcut: 'C',
    command: 'Erstelle einen Commit für alle aktuellen Änderungen mit einer passenden Commit-Message'
  },
  {
    id: 'git-status',
    icon: '📊',
    label: 'Git Status',
    description: 'Aktuellen Stand des Repos anzeigen',
    category: 'git',
    command: 'Zeige git status, git diff --stat und die letzten 5 Commits'
  },
  {
    id: 'git-push',
    icon: '⬆️',
    label: 'Git Push',
    description: 'Commits zum Remote pushen',
    category: 'git',
    command: 'Pushe die aktuellen Commits zum Remote (git push)'
  },
  {
    id: 'changelog',
    icon: '📋',
    label: 'Changelog aktualisieren',
    description: 'CHANGELOG.md mit den letzten Änderungen aktualisieren',
    category: 'git',
    command: 'Aktualisiere die CHANGELOG.md mit den neuesten Änderungen seit dem letzten Eintrag'
  },
  {
    id: 'new-session',
    icon: '➕',
    label: 'Neue Session',
    description: 'Neue Chat-Session starten',
    category: 'session',
    shortcut: 'N'
  },
  {
    id: 'compact',
    icon: '🗜️',
    label: 'Context komprimieren',
    description: 'Alte Nachrichten zusammenfassen (spart Tokens)',
    category: 'session',
    command: '/compact'
  },
  {
    id: 'clear',
    icon: '🗑️',
    label: 'Chat leeren',
    description: 'Alle Nachrichten in dieser Session löschen',
    category: 'session',
    command: '/clear'
  },
  {
    id: 'detach-chat',
    icon: '⧉',
    label: 'Chat herauslösen',
    description: 'Chat in separatem Fenster öffnen',
    category: 'navigation',
    invoke: 'chat_window_open'
  },
  {
    id: 'settings',
    icon: '⚙️',
    label: 'Einstellungen',
    description: 'Settings-Panel öffnen',
    category: 'navigation',
    command: ''
  },
  {
    id: 'roadmap',
    icon: '🗺️',
    label: 'Roadmap zeigen',
    description: 'Projekt-Roadmap und offene Tasks',
    category: 'navigation',
    command: 'Zeige die aktuelle Roadmap (ROADMAP.md) und markiere was abgeschlossen und was offen ist'
  },
  {
    id: 'voice-check',
    icon: '🎤',
    label: 'Voice-Status prüfen',
    description: 'Whisper + Piper Verfügbarkeit testen',
    category: 'voice',
    invoke: 'check_voice_availability'
  },
  {
    id: 'kb-search',
    icon: '📚',
    label: 'Wissensbasis durchsuchen',
    description: 'In der Claude-DB nach Einträgen suchen',
    category: 'tools',
    command: 'Durchsuche die Wissensbasis nach relevanten Einträgen zum aktuellen Projekt'
  },
  {
    id: 'memory',
    icon: '🧠',
    label: 'Gedächtnis anzeigen',
    description: 'Was sich Claude gemerkt hat',
    category: 'tools',
    command: '/memory'
  },
  {
    id: 'monitor',
    icon: '📊',
    label: 'System-Monitor',
    description: 'Performance und API-Metriken anzeigen',
    category: 'tools',
    command: ''
  }
];

/** The shown entries in display order (groups in group order, table order inside a group). */
export function filterActions(query: string): QuickAction[] {
  let shown = quickActions;
  if (query.trim() !== '') {
    const q = query.toLowerCase();
    shown = quickActions.filter(
      (a) =>
        a.label.toLowerCase().includes(q) ||
        a.description.toLowerCase().includes(q) ||
        a.category.includes(q) ||
        (a.shortcut !== undefined && a.shortcut.toLowerCase() === q)
    );
  }
  const out: QuickAction[] = [];
  for (const g of actionGroups) for (const a of shown) if (a.category === g.id) out.push(a);
  return out;
}
