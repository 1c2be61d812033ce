// Cost panel: session totals, today's share (by local date), error rate and latency percentiles.
import type { Session } from '$lib/generated/commands';
import type { UiMonitorEvent } from '$lib/stores';

export interface SessionTotals {
  count: number;
  cost: number;
  tokensIn: number;
  tokensOut: number;
  todayCost: number;
  todayCount: number;
  recent: Session[];
}

export const EMPTY_TOTALS: SessionTotals = {
  count: 0,
  cost: 0,
  tokensIn: 0,
  tokensOut: 0,
  todayCost: 0,
  todayCount: 0,
  recent: []
};

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** "Today" is the local calendar day of `now` against the local day of each session's creation. */
export function sessionTotals(sessions: Session[], now: Date): SessionTotals {
  const t = { ...EMPTY_TOTALS, count: sessions.length, recent: sessions.slice(0, 5) };
  for (const s of sessions) {
    t.cost += num(s.cost_usd);
    t.tokensIn += num(s.token_input);
    t.tokensOut += num(s.token_output);
    const created = new Date(s.created_at);
    if (!Number.isNaN(created.getTime()) && sameLocalDay(created, now)) {
      t.todayCost += num(s.cost_usd);
      t.todayCount += 1;
    }
  }
  return t;
}

export function errorRate(events: UiMonitorEvent[]): number {
  if (!events.length) return 0;
  return Math.round((events.filter((e) => e.type === 'error').length / events.length) * 100);
}

export interface Percentiles {
  min: number;
  p50: number;
  p95: number;
  max: number;
}

export function latencyPercentiles(events: UiMonitorEvent[]): Percentiles | null {
  const d = events
    .filter((e) => e.type === 'api' && e.durationMs != null && e.durationMs !== 0)
    .map((e) => e.durationMs as number)
    .sort((a, b) => a - b);
  if (!d.length) return null;
  const n = d.length;
  return { min: d[0], p50: d[Math.floor(n * 0.5)], p95: d[Math.floor(n * 0.95)], max: d[n - 1] };
}

/** Input share in whole percent, or null when there are no tokens at all. */
export function tokenRatio(tokensIn: number, tokensOut: number): { input: number; output: number } | null {
  const sum = tokensIn + tokensOut;
  if (sum <= 0) return null;
  const input = Math.round((tokensIn / sum) * 100);
  return { input, output: 100 - input };
}

export function shortTitle(title: string, max = 25): string {
  return title.length > max ? `${title.slice(0, max)}...` : title;
}
