import { describe, expect, it } from 'vitest';
import type { Session } from '$lib/generated/commands';
import type { UiMonitorEvent } from '$lib/stores';
import { errorRate, latencyPercentiles, sessionTotals, shortTitle, tokenRatio } from './cost';

const session = (created: Date, cost: number, tin = 0, tout = 0): Session => ({
  id: String(Math.random()),
  claude_session_id: null,
  title: 't',
  working_dir: null,
  status: 'active',
  updated_at: created.toISOString(),
  last_message: null,
  token_input: tin,
  token_output: tout,
  cost_usd: cost,
  message_count: 0,
  created_at: created.toISOString()
});
const ev = (type: string, durationMs?: number): UiMonitorEvent => ({
  id: 'x',
  timestamp: new Date(),
  type,
  summary: '',
  details: {},
  ...(durationMs !== undefined ? { durationMs } : {})
});

describe('session totals', () => {
  it('today compares local calendar days', () => {
    const now = new Date(2026, 0, 10, 0, 30); // 00:30 local
    const yesterdayLate = new Date(2026, 0, 9, 23, 30);
    const todayEarly = new Date(2026, 0, 10, 0, 5);
    const t = sessionTotals([session(todayEarly, 0.5, 10, 20), session(yesterdayLate, 1, 1, 2)], now);
    expect(t.todayCount).toBe(1);
    expect(t.todayCost).toBeCloseTo(0.5);
    expect(t.count).toBe(2);
    expect(t.cost).toBeCloseTo(1.5);
    expect([t.tokensIn, t.tokensOut]).toEqual([11, 22]);
  });

  it('missing numbers count as 0 and only five recent sessions are kept', () => {
    const rows = Array.from({ length: 7 }, () => ({ ...session(new Date(), 0), cost_usd: undefined as never }));
    const t = sessionTotals(rows, new Date());
    expect(t.cost).toBe(0);
    expect(t.recent).toHaveLength(5);
  });
});

describe('performance figures', () => {
  it.each([
    [0, 0, 0],
    [100, 6, 6],
    [100, 5, 5],
    [3, 1, 33]
  ])('%i events with %i errors give %i %%', (n, errors, rate) => {
    const list = Array.from({ length: n }, (_, i) => ev(i < errors ? 'error' : 'tool'));
    expect(errorRate(list)).toBe(rate);
  });

  it('percentiles over api durations other than 0, positions counted from 0', () => {
    const list = [ev('api', 0), ev('api'), ev('tool', 5), ...[10, 40, 20, 30].map((d) => ev('api', d))];
    expect(latencyPercentiles(list)).toEqual({ min: 10, p50: 30, p95: 40, max: 40 });
    const twenty = Array.from({ length: 20 }, (_, i) => ev('api', (i + 1) * 100));
    expect(latencyPercentiles(twenty)).toEqual({ min: 100, p50: 1100, p95: 2000, max: 2000 });
  });

  it('one value is all four; none gives no row', () => {
    expect(latencyPercentiles([ev('api', 7)])).toEqual({ min: 7, p50: 7, p95: 7, max: 7 });
    expect(latencyPercentiles([ev('api', 0), ev('tool', 9)])).toBeNull();
  });

  it('token ratio and titles', () => {
    expect(tokenRatio(10, 0)).toEqual({ input: 100, output: 0 });
    expect(tokenRatio(1, 2)).toEqual({ input: 33, output: 67 });
    expect(tokenRatio(0, 0)).toBeNull();
    expect(shortTitle('a'.repeat(26))).toBe('a'.repeat(25) + '...');
    expect(shortTitle('a'.repeat(25))).toBe('a'.repeat(25));
  });
});
