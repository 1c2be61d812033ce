// Monitor events: the newest 1000 in memory, every one in the database.
import { derived, writable } from 'svelte/store';
import { invoke, isMainWindow } from '$lib/ipc';
import type { MonitorEvent } from '$lib/generated/commands';
import { newId, parseTimestamp, toIsoUtc } from '$lib/utils/time';

export type MonitorEventType = 'api' | 'hook' | 'tool' | 'mcp' | 'agent' | 'error' | 'debug';

export interface UiMonitorEvent {
  id: string;
  timestamp: Date;
  type: MonitorEventType | string;
  summary: string;
  details: Record<string, unknown>;
  agentId?: string;
  durationMs?: number;
  error?: string;
}

export interface MonitorExtra {
  agentId?: string;
  durationMs?: number;
  error?: string;
}

export interface MonitorStats {
  totalEvents: number;
  apiCalls: number;
  errors: number;
  avgLatencyMs: number;
}

export const MAX_MONITOR_EVENTS = 1000;

export const monitorEventIcons: Record<MonitorEventType, string> = {
  api: '🔵',
  hook: '🟢',
  tool: '🟡',
  mcp: '🟣',
  agent: '🟠',
  error: '🔴',
  debug: '⚪'
};

export const monitorEvents = writable<UiMonitorEvent[]>([]);
export const monitorFilter = writable<string>('all');
export const monitorAutoScroll = writable(true);
export const selectedMonitorEventId = writable<string | null>(null);

export const filteredMonitorEvents = derived([monitorEvents, monitorFilter], ([list, filter]) =>
  filter === 'all' ? list : list.filter((e) => e.type === filter)
);

export function computeMonitorStats(list: UiMonitorEvent[]): MonitorStats {
  const last = list.slice(-100);
  const api = last.filter((e) => e.type === 'api');
  const latency = api.reduce((sum, e) => sum + (e.durationMs ?? 0), 0);
  return {
    totalEvents: list.length,
    apiCalls: api.length,
    errors: last.filter((e) => e.type === 'error').length,
    avgLatencyMs: api.length ? Math.round(latency / api.length) : 0
  };
}

export const monitorStats = derived(monitorEvents, computeMonitorStats);

export function toDbMonitorEvent(e: UiMonitorEvent): MonitorEvent {
  return {
    id: e.id,
    timestamp: toIsoUtc(e.timestamp),
    event_type: e.type,
    summary: e.summary,
    details: JSON.stringify(e.details),
    agent_id: e.agentId ?? null,
    session_id: null,
    duration_ms: e.durationMs ?? null,
    error: e.error ?? null
  };
}

/** Throws when `details` is not JSON, so that a bad row fails the whole load. */
export function fromDbMonitorEvent(row: MonitorEvent): UiMonitorEvent {
  const e: UiMonitorEvent = {
    id: row.id,
    timestamp: parseTimestamp(row.timestamp),
    type: row.event_type,
    summary: row.summary,
    details: row.details ? JSON.parse(row.details) : {}
  };
  if (row.agent_id != null) e.agentId = row.agent_id;
  if (row.duration_ms != null) e.durationMs = row.duration_ms;
  if (row.error != null) e.error = row.error;
  return e;
}

/** Adds an event to the list and, in the main window, to the database. */
export function recordMonitorEvent(
  type: string,
  summary: string,
  details: Record<string, unknown> = {},
  extra: MonitorExtra = {}
): UiMonitorEvent {
  const e: UiMonitorEvent = { id: newId(), timestamp: new Date(), type, summary, details };
  if (extra.agentId != null) e.agentId = extra.agentId;
  if (extra.durationMs != null) e.durationMs = extra.durationMs;
  if (extra.error != null) e.error = extra.error;
  monitorEvents.update((list) => {
    const next = [...list, e];
    return next.length > MAX_MONITOR_EVENTS ? next.slice(next.length - MAX_MONITOR_EVENTS) : next;
  });
  if (isMainWindow()) {
    invoke('save_monitor_event', { event: toDbMonitorEvent(e) }).catch((err) =>
      console.warn('Monitor-Event konnte nicht gespeichert werden:', err)
    );
  }
  return e;
}

export async function loadMonitorEvents(limit = 500): Promise<void> {
  try {
    const rows = await invoke('load_monitor_events', { limit });
    const list = [...rows].reverse().map(fromDbMonitorEvent);
    // Events recorded while the stored ones were loading stay, after them (once each).
    monitorEvents.update((live) => {
      const stored = new Set(list.map((e) => e.id));
      return [...list, ...live.filter((e) => !stored.has(e.id))].slice(-MAX_MONITOR_EVENTS);
    });
    console.log(`📊 ${list.length} Monitor-Events aus DB geladen`);
  } catch (err) {
    console.error('Fehler beim Laden der Monitor-Events:', err);
  }
}

export async function clearMonitorEvents(): Promise<void> {
  monitorEvents.set([]);
  selectedMonitorEventId.set(null);
  try {
    const n = await invoke('clear_all_monitor_events');
    console.log(`🗑️ ${n} Monitor-Events aus DB gelöscht`);
  } catch (err) {
    console.warn('Monitor-Events konnten nicht aus DB gelöscht werden:', err);
  }
}
