// Knowledge and memory panels: category icons, priority labels, previews and dates.
const own = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

const KB_ICONS: Record<string, string> = {
  dolibarr: '📊',
  fints: '🏦',
  ids: '🔗',
  pattern: '📋',
  projekt: '📁',
  setup: '⚙️'
};
export const kbIcon = (c: string) => (own(KB_ICONS, c) ? KB_ICONS[c] : '📦');

const PRIORITY_LABELS: Record<string, string> = { '1': 'Kritisch', '2': 'Hoch', '3': 'Normal', '4': 'Niedrig' };
export const priorityLabel = (p: unknown) => (own(PRIORITY_LABELS, String(p)) ? PRIORITY_LABELS[String(p)] : '');

/** Characters the knowledge table's `title` column holds (VARCHAR(255)): the title fields stop there. */
export const KB_TITLE_LIMIT = 255;

export const KB_CATEGORIES = [
  { label: '📋 Pattern', value: 'pattern' },
  { label: '📊 Dolibarr', value: 'dolibarr' },
  { label: '🏦 FinTS', value: 'fints' },
  { label: '⚙️ Setup', value: 'setup' },
  { label: '📁 Projekt', value: 'projekt' },
  { label: '🔗 IDs', value: 'ids' }
];

export const KB_PRIORITIES = [
  { label: '1 - Kritisch', value: 1 },
  { label: '2 - Hoch', value: 2 },
  { label: '3 - Normal', value: 3 },
  { label: '4 - Niedrig', value: 4 }
];

export const shorten = (text: string | null | undefined, n: number) => {
  const t = text ?? '';
  return t.length > n ? `${t.slice(0, n)}...` : t;
};

/** 05.03.24; an unreadable date shows as it is. */
export function shortDate(text: string | null | undefined): string {
  if (!text) return '';
  const d = new Date(text.includes('T') || text.includes('Z') ? text : text.replace(' ', 'T'));
  if (Number.isNaN(d.getTime())) return text;
  const p = (n: number) => String(n).padStart(2, '0');
  return `${p(d.getDate())}.${p(d.getMonth() + 1)}.${p(d.getFullYear() % 100)}`;
}

export const relevanceBadge = (r: number) => (r > 0 ? r.toFixed(1) : null);

const MEMORY_ICONS: Record<string, string> = {
  Critical: '🔑',
  Pattern: '📋',
  Preference: '⚙️',
  GuardRail: '🛡️',
  Hook: '🪝',
  Skill: '🎯'
};
export const memoryIcon = (c: string) => (own(MEMORY_ICONS, c) ? MEMORY_ICONS[c] : '📦');
