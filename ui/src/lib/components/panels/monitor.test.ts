import { describe, expect, it } from 'vitest';
import type { UiMonitorEvent } from '$lib/stores';
import { exportJson, exportText, monitorIcon, monitorLabel } from './monitor';

const at = (h: number, m: number, s: number, ms: number) => new Date(2026, 3, 21, h, m, s, ms);
const ev = (over: Partial<UiMonitorEvent>): UiMonitorEvent => ({
  id: 'e1',
  timestamp: at(14, 5, 9, 123),
  type: 'api',
  summary: 'Anfrage',
  details: { a: 1 },
  ...over
});
const stats = { totalEvents: 7, apiCalls: 2, errors: 1, avgLatencyMs: 420 };
const now = new Date(Date.UTC(2026, 3, 21, 12, 0, 0, 5));

describe('monitor export', () => {
  it('JSON keeps member order, UTC timestamps and the stats of all events', () => {
    const text = exportJson([ev({ durationMs: 300 })], 'api', stats, now);
    const parsed = JSON.parse(text);
    expect(Object.keys(parsed)).toEqual(['exportedAt', 'filter', 'stats', 'events']);
    expect(parsed.exportedAt).toBe('2026-04-21T12:00:00.005Z');
    expect(parsed.filter).toBe('api');
    expect(parsed.stats).toEqual(stats);
    expect(parsed.events[0]).toEqual({
      id: 'e1',
      timestamp: at(14, 5, 9, 123).toISOString(),
      type: 'api',
      summary: 'Anfrage',
      details: { a: 1 },
      durationMs: 300
    });
    expect(text).toContain('\n  "filter"');
  });

  it('JSON of no events has an empty list', () => {
    expect(JSON.parse(exportJson([], 'all', stats, now)).events).toEqual([]);
  });

  it('text lines: time, icon, padded label, summary and a duration only when not 0', () => {
    const text = exportText(
      [
        ev({ durationMs: 300 }),
        ev({ id: 'e2', type: 'error', summary: 'Kaputt', durationMs: 0 }),
        ev({ id: 'e3', type: 'weird', summary: 'Fremd' })
      ],
      now
    );
    const lines = text.split('\n');
    expect(lines.slice(0, 5)).toEqual([
      'Tandrel Monitor Log',
      expect.stringMatching(/^Exportiert: 21\.4\.2026, \d\d:00:00$/),
      'Events: 3',
      '─'.repeat(60),
      ''
    ]);
    expect(lines[5]).toBe('14:05:09,123  🔵 API    Anfrage [300ms]');
    expect(lines[6]).toBe('14:05:09,123  🔴 ERROR  Kaputt');
    // An unknown type: no icon, six blanks for the label.
    expect(lines[7]).toBe('14:05:09,123' + ' '.repeat(10) + 'Fremd');
    expect(text.endsWith('Fremd')).toBe(true);
  });

  it('text of no events counts 0 and ends after the header', () => {
    expect(exportText([], now).split('\n')).toHaveLength(5);
    expect(exportText([], now)).toContain('Events: 0');
  });

  it.each([
    ['api', '🔵', 'API'],
    ['debug', '⚪', 'DEBUG'],
    ['toString', '', ''],
    ['other', '', '']
  ])('type %s has icon %s and label %s', (type, icon, label) => {
    expect(monitorIcon(type)).toBe(icon);
    expect(monitorLabel(type)).toBe(label);
  });
});
