// Context panel: turning the form into a sticky entry, and how an entry is shown.
import { ignoreFailure } from '$lib/utils/ignore';

export type EntryType = 'user_info' | 'rule' | 'cred' | 'project';

export interface StickyForm {
  type: EntryType;
  key: string;
  value: string;
  priority: number;
}

export interface StickyEntry {
  key: string;
  value: string;
  priority: number;
}

export const ENTRY_TYPES: Array<{ id: EntryType; label: string; icon: string }> = [
  { id: 'user_info', label: 'User-Info', icon: '👤' },
  { id: 'rule', label: 'Kritische Regel', icon: '⚠️' },
  { id: 'cred', label: 'Zugang (Credential)', icon: '🔑' },
  { id: 'project', label: 'Projekt-Info', icon: '📁' }
];

export const PRIORITIES = [
  { value: 1, label: 'Kritisch (immer zuerst)' },
  { value: 2, label: 'Hoch' },
  { value: 3, label: 'Normal' },
  { value: 4, label: 'Niedrig' }
];

export const emptyForm = (): StickyForm => ({ type: 'rule', key: '', value: '', priority: 2 });

export function buildEntry(form: StickyForm, now: number): StickyEntry {
  const { key, value, priority } = form;
  switch (form.type) {
    case 'user_info':
      return { key: 'user_info', value, priority };
    case 'cred':
      return {
        key: `cred:${key || 'default'}`,
        value: JSON.stringify({ name: key || 'Unbenannt', host: value, db_or_path: null, inject_pattern: null }),
        priority
      };
    case 'project':
      return {
        key: `project:${key || 'current'}`,
        value: JSON.stringify({ id: key || 'default', name: value, current_phase: null, working_dir: null }),
        priority
      };
    case 'rule':
      return { key: `rule:${key || String(now)}`, value, priority };
  }
}

export function entryIcon(key: string): string {
  if (key === 'user_info') return '👤';
  if (key.startsWith('rule:')) return '⚠️';
  if (key.startsWith('cred:')) return '🔑';
  if (key.startsWith('project:')) return '📁';
  return '📌';
}

export function entryName(key: string): string {
  if (key === 'user_info') return 'User-Info';
  for (const p of ['rule:', 'cred:', 'project:']) if (key.startsWith(p)) return key.slice(p.length);
  return key;
}

function parseObject(text: string): Record<string, unknown> | null {
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch (e) {
    ignoreFailure('Eintrag ohne lesbares JSON, als Text gezeigt:', e);
    return null;
  }
}

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function entryValueLine(key: string, value: string): string {
  const obj = key.startsWith('cred:') || key.startsWith('project:') ? parseObject(value) : null;
  if (obj && key.startsWith('cred:')) {
    return `${obj.host ?? ''}${nonEmpty(obj.db_or_path) ? ` / ${obj.db_or_path}` : ''}`;
  }
  if (obj && key.startsWith('project:')) {
    return `${obj.name ?? ''}${nonEmpty(obj.current_phase) ? ` (${obj.current_phase})` : ''}`;
  }
  return value.length > 100 ? `${value.slice(0, 100)}...` : value;
}

export const tokenEstimate = (preview: string) => Math.ceil(preview.length / 4);
