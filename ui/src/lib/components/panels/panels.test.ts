import { describe, expect, it } from 'vitest';
import { AgentBook } from '$lib/stores/agents';
import { agentLabel, argSummary, toolIcon } from './activity';
import { buildEntry, entryValueLine, tokenEstimate } from './context';
import type { AuditEntry } from '$lib/generated/commands';
import { checkCounts, addCheck, filterAudit, relativeTime, showsChange, testLine, type GuardCheck } from './guard';
import { groupHooks } from './hooks';
import { kbIcon, priorityLabel, shortDate, shorten } from './knowledge';

describe('activity rows', () => {
  it.each([
    [{ file_path: '/home/u/src/main.rs', command: 'ls' }, 'main.rs'],
    [{ file_path: '/home/u/src/' }, ''],
    [{ file_path: '', pattern: 'fn main' }, '"fn main"'],
    [{ command: 'a'.repeat(31) }, 'a'.repeat(30) + '...'],
    [{ command: 'a'.repeat(30) }, 'a'.repeat(30)],
    [{ url: 'https://example.org/x' }, 'https://example.org/x'],
    [{ command: 42 }, '42'],
    [{}, '']
  ])('%o → %s', (args, text) => expect(argSummary(args)).toBe(text));

  it('icons and agent labels', () => {
    expect(toolIcon('Read')).toBe('📖');
    expect(toolIcon('mcp__db__query')).toBe('🔧');
    expect(toolIcon('constructor')).toBe('🔧');
    const a = new AgentBook([
      { id: 'x', type: 'review', key: 'k', toolCalls: [] },
      { id: 'x', type: 'code', key: 'k2', toolCalls: [] }
    ] as never);
    expect(agentLabel('x', a)).toBe('Review');
    expect(agentLabel('gone', a)).toBe('Main');
  });
});

describe('sticky context entries', () => {
  it.each([
    [
      { type: 'cred', key: '', value: 'db.local' },
      'cred:default',
      { name: 'Unbenannt', host: 'db.local', db_or_path: null, inject_pattern: null }
    ],
    [
      { type: 'project', key: '', value: 'Shop' },
      'project:current',
      { id: 'default', name: 'Shop', current_phase: null, working_dir: null }
    ]
  ] as const)('%o is stored under %s', (form, key, json) => {
    const e = buildEntry({ priority: 2, ...form }, 0);
    expect(e.key).toBe(key);
    expect(e.value).toBe(JSON.stringify(json));
  });

  it('a rule without a name is keyed by the time; user info under one key; values untrimmed', () => {
    expect(buildEntry({ type: 'rule', key: '', value: ' x ', priority: 1 }, 1765000000000)).toEqual({
      key: 'rule:1765000000000',
      value: ' x ',
      priority: 1
    });
    expect(buildEntry({ type: 'user_info', key: 'ignored', value: 'Ich', priority: 3 }, 0).key).toBe('user_info');
  });

  it.each([
    ['cred:a', '{"host":"h","db_or_path":""}', 'h'],
    ['cred:a', '{"host":"h","db_or_path":"/db"}', 'h / /db'],
    ['project:p', '{"name":"Shop","current_phase":"Beta"}', 'Shop (Beta)'],
    ['cred:a', 'not json', 'not json'],
    ['misc', 'x'.repeat(150), 'x'.repeat(100) + '...']
  ])('%s with %s shows %s', (key, value, line) => expect(entryValueLine(key, value)).toBe(line));

  it('token estimate rounds up', () => {
    expect([tokenEstimate(''), tokenEstimate('abcde')]).toEqual([0, 2]);
  });
});

describe('guard rails and history', () => {
  it.each([
    [{ risk: 'blocked', allowed: false }, '⛔ BLOCKED — Blockiert'],
    [{ risk: 'moderate', allowed: false, needs_confirmation: true }, '🟡 MODERATE — Bestätigung nötig'],
    [{ risk: 'safe', allowed: true }, '🟢 SAFE — Erlaubt'],
    [{ risk: 'critical', allowed: false }, '🔴 CRITICAL — Blockiert']
  ])('%o → %s', (answer, line) => expect(testLine(answer)).toBe(line));

  it('the live feed keeps the newest 50 and counts risks', () => {
    const check = (i: number): GuardCheck => ({
      allowed: true,
      command: String(i),
      needs_confirmation: false,
      risk: i % 2 ? 'safe' : 'critical',
      timestamp: i,
      tool: 'Bash'
    });
    let list: GuardCheck[] = [];
    for (let i = 0; i < 51; i++) list = addCheck(list, check(i));
    expect(list).toHaveLength(50);
    expect(list[0].command).toBe('50');
    expect(list.at(-1)!.command).toBe('1');
    expect(checkCounts(list)).toMatchObject({ total: 50, safe: 25, critical: 25, blocked: 0 });
  });

  const entry = (o: Partial<AuditEntry>): AuditEntry => ({
    id: '',
    item_id: '',
    session_id: null,
    timestamp: '',
    category: 'hook',
    action: 'update',
    item_name: 'x',
    old_value: null,
    new_value: null,
    reason: null,
    auto_corrected: false,
    ...o
  });

  it('filters by auto correction or category', () => {
    const list = [entry({ category: 'guard_rail' }), entry({ auto_corrected: true }), entry({})];
    expect(filterAudit(list, 'all')).toHaveLength(3);
    expect(filterAudit(list, 'auto')).toEqual([list[1]]);
    expect(filterAudit(list, 'guard_rail')).toEqual([list[0]]);
  });

  it.each([
    ['a', 'b', true],
    ['', 'b', false],
    [0, 1, false],
    [false, true, false],
    [1, 2, true]
  ])('old %o new %o shows a change: %s', (o, n, shown) =>
    expect(showsChange(entry({ old_value: o, new_value: n }))).toBe(shown)
  );

  it.each([
    [30_000, 'gerade eben'],
    [5 * 60_000, 'vor 5 Min'],
    [3 * 3_600_000 + 1, 'vor 3 Std']
  ])('%i ms ago is %s', (ago, text) => {
    const now = new Date(2026, 3, 21, 12);
    expect(relativeTime(new Date(now.getTime() - ago).toISOString(), now)).toBe(text);
  });
});

describe('knowledge and hooks', () => {
  it('icons, labels, previews, dates', () => {
    expect([kbIcon('fints'), kbIcon('misc'), kbIcon('__proto__')]).toEqual(['🏦', '📦', '📦']);
    expect([priorityLabel(1), priorityLabel(7)]).toEqual(['Kritisch', '']);
    expect(shorten('a'.repeat(101), 100)).toBe('a'.repeat(100) + '...');
    expect(shorten('a'.repeat(100), 100)).toBe('a'.repeat(100));
    expect(shortDate('2024-03-05T10:00:00')).toBe('05.03.24');
  });

  it('groups hooks in the order the points first occur', () => {
    const g = groupHooks([
      { name: 'a', event: 'PostToolUse', enabled: true, description: '' },
      { name: 'b', event: 'SessionStart', enabled: true, description: '' },
      { name: 'c', event: 'PostToolUse', enabled: false, description: '' }
    ]);
    expect(g.map((x) => [x.event, x.hooks.map((h) => h.name)])).toEqual([
      ['PostToolUse', ['a', 'c']],
      ['SessionStart', ['b']]
    ]);
  });
});
