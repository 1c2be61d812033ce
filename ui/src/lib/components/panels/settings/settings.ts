// Settings panel: the stored settings as rows (secrets masked), the search rules of the sections,
// command badges and counts, and the model price lines.
import type { Hook, ModelInfo, SlashCommand } from '$lib/generated/commands';

export interface SettingRow {
  key: string;
  value: string;
  masked: boolean;
}

// Anywhere in a key (apikey, authtoken, db_password, gpg_passphrase, credentials, session_cookie):
// hiding a harmless value costs less than showing a secret. The short ones only as a word of
// their own (smtp_pass, db_pwd2, DBPwd, github_auth, private_pat), so that "passage", "author",
// "path" and "compat" stay readable.
const SECRET_PARTS = ['token', 'passw', 'passphrase', 'secret', 'credential', 'key', 'bearer', 'cookie'];
const SECRET_WORDS = new Set(['pass', 'pwd', 'auth', 'pat', 'jwt']);
export const MASK = '••••••••';

/**
 * The words of a key: split at anything but letters and digits, at lower-to-upper changes, before
 * the last capital of a run that starts a word ("DBPwd": "db", "pwd") and between letters and
 * digits ("db_pwd2": "db", "pwd", "2").
 */
export function keyWords(key: string): string[] {
  return key
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/([A-Z]+)([A-Z][a-z])/g, '$1 $2')
    .replace(/([A-Za-z])([0-9])/g, '$1 $2')
    .split(/[^A-Za-z0-9]+/)
    .filter(Boolean)
    .map((w) => w.toLowerCase());
}

export function isSecretKey(key: string): boolean {
  const lower = key.toLowerCase();
  return SECRET_PARTS.some((p) => lower.includes(p)) || keyWords(key).some((w) => SECRET_WORDS.has(w));
}

/** `get_all_settings` answers [key, value] pairs; an object of members is taken as well. */
export function settingsRows(answer: unknown): SettingRow[] {
  let pairs: Array<[string, unknown]> = [];
  if (Array.isArray(answer)) {
    pairs = answer.filter((p): p is [string, unknown] => Array.isArray(p) && typeof p[0] === 'string');
  } else if (answer && typeof answer === 'object') {
    pairs = Object.entries(answer as Record<string, unknown>);
  }
  return pairs.map(([key, v]) => {
    const masked = isSecretKey(key);
    const value = typeof v === 'string' ? v : JSON.stringify(v);
    return { key, value: masked ? MASK : value, masked };
  });
}

export const CATEGORIES = [
  { id: 'general', icon: '⚙️', label: 'Allgemein' },
  { id: 'model', icon: '🤖', label: 'Modell' },
  { id: 'commands', icon: '⌨️', label: 'Commands' },
  { id: 'hooks', icon: '🪝', label: 'Hooks' },
  { id: 'permissions', icon: '🛡️', label: 'Berechtigungen' },
  { id: 'about', icon: 'ℹ️', label: 'Über' }
] as const;

export const AGENT_MODES = [
  { id: 'solo', name: 'Solo', icon: '🎯', description: 'Main Agent macht alles selbst' },
  { id: 'handlanger', name: 'Handlanger', icon: '👷', description: 'Main denkt, Sub-Agents führen aus' },
  { id: 'experten', name: 'Experten', icon: '🧠', description: 'Jeder Agent denkt selbst' },
  { id: 'auto', name: 'Auto', icon: '🔄', description: 'Automatisch basierend auf Aufgabe' }
] as const;

const MODEL_ICONS: Record<string, string> = { haiku: '🐦', sonnet: '📝', opus: '🎭' };
const PRICES: Record<string, [number, number]> = { haiku: [0.25, 1.25], sonnet: [3, 15], opus: [15, 75] };
const own = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

export const modelIcon = (id: string) => (own(MODEL_ICONS, id) ? MODEL_ICONS[id] : '🤖');

export function modelPrices(id: string): { input: string; output: string } | null {
  if (!own(PRICES, id)) return null;
  const [i, o] = PRICES[id];
  return { input: `$${i.toFixed(2)}`, output: `$${o.toFixed(2)}` };
}

export function commandBadge(category: string): { icon: string; text: string } {
  if (category === 'builtin') return { icon: '📦', text: 'Eingebaut' };
  if (category === 'custom') return { icon: '📝', text: 'Custom' };
  if (category === 'skill') return { icon: '⚡', text: 'Skill' };
  return { icon: '📄', text: category };
}

export function sourceTag(source: string): string | null {
  if (source === 'builtin') return null;
  return source.slice(source.lastIndexOf('/') + 1);
}

export function commandCounts(list: SlashCommand[]) {
  const n = (c: string) => list.filter((x) => x.category === c).length;
  return { builtin: n('builtin'), custom: n('custom'), skill: n('skill') };
}

const has = (text: string | null | undefined, s: string) => (text ?? '').toLowerCase().includes(s);

export const commandMatches = (c: SlashCommand, s: string) => !s || has(c.name, s) || has(c.description, s);
export const hookMatches = (h: Hook, s: string) => !s || has(h.name, s) || has(h.event, s);

export interface SectionInput {
  search: string;
  category: string;
  models: ModelInfo[];
  commands: SlashCommand[];
  hooks: Hook[];
}

export interface Sections {
  modes: boolean;
  appearance: boolean;
  model: boolean;
  commands: boolean;
  hooks: boolean;
  permissions: boolean;
  about: boolean;
}

export function visibleSections({ search, category, models, commands, hooks }: SectionInput): Sections {
  const s = search.toLowerCase();
  const searching = s !== '';
  return {
    modes: (category === 'general' && !searching) || (searching && AGENT_MODES.some((m) => has(m.name, s))),
    appearance: category === 'general' && !searching,
    model: category === 'model' || (searching && models.some((m) => has(m.name, s))),
    commands: category === 'commands' || (searching && commands.some((c) => commandMatches(c, s))),
    hooks: category === 'hooks' || (searching && hooks.some((h) => hookMatches(h, s))),
    permissions: category === 'permissions' || (searching && 'berechtigungen permissions'.includes(s)),
    about: category === 'about' || (searching && 'version update über about'.includes(s))
  };
}
