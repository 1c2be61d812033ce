// Monitor panel: type labels, filter choices and the two exports.
import type { MonitorStats, UiMonitorEvent } from '$lib/stores';
import { monitorEventIcons } from '$lib/stores';
import { formatDateTime, formatTimeMs } from '$lib/utils/format';

const LABELS: Record<string, string> = {
  api: 'API',
  hook: 'HOOK',
  tool: 'TOOL',
  mcp: 'MCP',
  agent: 'AGENT',
  error: 'ERROR',
  debug: 'DEBUG'
};

const own = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

export function monitorLabel(type: string): string {
  return own(LABELS, type) ? LABELS[type] : '';
}

export function monitorIcon(type: string): string {
  return own(monitorEventIcons, type) ? monitorEventIcons[type as keyof typeof monitorEventIcons] : '';
}

export const MONITOR_FILTERS: Array<{ value: string; label: string }> = [
  { value: 'all', label: 'Alle' },
  { value: 'api', label: '🔵 API' },
  { value: 'tool', label: '🟡 Tools' },
  { value: 'agent', label: '🟠 Agents' },
  { value: 'mcp', label: '🟣 MCP' },
  { value: 'hook', label: '🟢 Hooks' },
  { value: 'error', label: '🔴 Fehler' },
  { value: 'debug', label: '⚪ Debug' }
];

export const hasDuration = (e: UiMonitorEvent) => e.durationMs != null && e.durationMs !== 0;

export function exportJson(events: UiMonitorEvent[], filter: string, stats: MonitorStats, now: Date): string {
  const out = {
    exportedAt: now.toISOString(),
    filter,
    stats: {
      totalEvents: stats.totalEvents,
      apiCalls: stats.apiCalls,
      errors: stats.errors,
      avgLatencyMs: stats.avgLatencyMs
    },
    events: events.map((e) => ({ ...e, timestamp: e.timestamp.toISOString() }))
  };
  return JSON.stringify(out, null, 2);
}

export function exportText(events: UiMonitorEvent[], now: Date): string {
  const lines = events.map((e) =>
    `${formatTimeMs(e.timestamp)}  ${monitorIcon(e.type)} ${monitorLabel(e.type).padEnd(6)} ${e.summary} ${
      hasDuration(e) ? `[${e.durationMs}ms]` : ''
    }`.trim()
  );
  const header = [
    'Tandrel Monitor Log',
    `Exportiert: ${formatDateTime(now)}`,
    `Events: ${lines.length}`,
    '─'.repeat(60),
    ''
  ];
  return [...header, ...lines].join('\n');
}
