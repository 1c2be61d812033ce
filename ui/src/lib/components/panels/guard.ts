// Guard-rails and history panels: risk marks, the test line, the live counts, audit filters and times.
import type { AuditEntry, GuardCheckAnswer } from '$lib/generated/commands';
import type { GuardCheckPayload } from '$lib/generated/events';

const own = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

/** A check of the live feed; `granted` is set here once the user allowed its command for the session. */
export type GuardCheck = GuardCheckPayload & { granted?: boolean };

const RISKS: Record<string, [string, string | null]> = {
  safe: ['🟢', '#22c55e'],
  moderate: ['🟡', '#eab308'],
  critical: ['🔴', '#ef4444'],
  blocked: ['⛔', '#8b5cf6']
};
export const riskIcon = (r: unknown) => (typeof r === 'string' && own(RISKS, r) ? RISKS[r][0] : '⚪');
export const riskColour = (r: unknown) => (typeof r === 'string' && own(RISKS, r) ? RISKS[r][1] : null);

export function testLine(answer: Pick<GuardCheckAnswer, 'risk' | 'allowed' | 'needs_confirmation'>): string {
  const verdict = answer.allowed ? 'Erlaubt' : answer.needs_confirmation ? 'Bestätigung nötig' : 'Blockiert';
  return `${riskIcon(answer.risk)} ${String(answer.risk ?? '').toUpperCase()} — ${verdict}`;
}

export function checkCounts(checks: GuardCheck[]) {
  const n = (r: string) => checks.filter((c) => c.risk === r).length;
  return {
    total: checks.length,
    safe: n('safe'),
    moderate: n('moderate'),
    critical: n('critical'),
    blocked: n('blocked')
  };
}

export const MAX_CHECKS = 50;
export const addCheck = (list: GuardCheck[], c: GuardCheck) => [c, ...list].slice(0, MAX_CHECKS);

export const shortCommand = (c: string | undefined) => {
  const t = c ?? '';
  return t.length > 60 ? `${t.slice(0, 60)}...` : t;
};

export const needsQuickAllow = (c: GuardCheck) => c.needs_confirmation === true && c.allowed === false && !c.granted;

/** The granted rule covers every check of the same tool and command in the feed. */
export const markGranted = (list: GuardCheck[], c: GuardCheck) =>
  list.map((x) => (x.tool === c.tool && x.command === c.command ? { ...x, granted: true } : x));

export const AUDIT_FILTERS = [
  { value: 'all', label: 'Alle' },
  { value: 'auto', label: 'Auto-korrigiert' },
  { value: 'guard_rail', label: 'Guard-Rails' },
  { value: 'pattern', label: 'Vorgehensweisen' },
  { value: 'hook', label: 'Hooks' },
  { value: 'skill', label: 'Skills' },
  { value: 'setting', label: 'Einstellungen' }
];

export function filterAudit(entries: AuditEntry[], filter: string): AuditEntry[] {
  if (filter === 'all') return entries;
  if (filter === 'auto') return entries.filter((e) => e.auto_corrected);
  return entries.filter((e) => e.category === filter);
}

const CATEGORY_ICONS: Record<string, string> = {
  guard_rail: '🛡️',
  guardrail: '🛡️',
  pattern: '📋',
  hook: '🪝',
  skill: '🎯',
  setting: '⚙️',
  mcp: '🔌',
  memory: '🧠'
};
const ACTION_ICONS: Record<string, string> = {
  create: '➕',
  update: '✏️',
  delete: '🗑️',
  enable: '✅',
  disable: '❌'
};
export const auditCategoryIcon = (c: string) => (own(CATEGORY_ICONS, c) ? CATEGORY_ICONS[c] : '📦');
export const auditActionIcon = (a: string) => (own(ACTION_ICONS, a) ? ACTION_ICONS[a] : '•');

const meaningful = (v: unknown) => v !== null && v !== undefined && v !== '' && v !== 0 && v !== false;
export const showsChange = (e: AuditEntry) => meaningful(e.old_value) && meaningful(e.new_value);

/** Texts as they are, anything else (numbers, objects, lists) as compact JSON. */
export const valueText = (v: unknown) => (typeof v === 'string' ? v : JSON.stringify(v));

export function relativeTime(timestamp: string, now: Date): string {
  const t = new Date(timestamp);
  if (Number.isNaN(t.getTime())) return timestamp;
  const d = now.getTime() - t.getTime();
  if (d < 60_000) return 'gerade eben';
  if (d < 3_600_000) return `vor ${Math.floor(d / 60_000)} Min`;
  if (d < 86_400_000) return `vor ${Math.floor(d / 3_600_000)} Std`;
  return `${t.getDate()}.${t.getMonth() + 1}.${t.getFullYear()}`;
}

export function liveTime(ms: number | undefined): string {
  if (typeof ms !== 'number') return '';
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

/**
 * The warning for a rule whose pattern covers every command ("*"), or "" for any other; such a
 * rule is stored only once the user has confirmed it.
 */
export function everyCommandWarning(pattern: string, action: string): string {
  if (pattern !== '*') return '';
  return action === 'deny'
    ? '⚠️ Das Muster „*“ passt auf jeden Befehl: jeder Befehl wird dann verweigert.'
    : '⚠️ Das Muster „*“ passt auf jeden Befehl: Claude darf dann jeden Befehl ohne Rückfrage ausführen, nur die blockierten Befehle bleiben gesperrt.';
}
