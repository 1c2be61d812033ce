// Hooks panel: labels of the hook points and the groups in the order the points first occur.
import type { Hook } from '$lib/generated/commands';

export type { HookExecution } from '$lib/generated/commands';

const LABELS: Record<string, string> = {
  SessionStart: '🚀 Session-Start',
  PreToolUse: '🔧 Vor Tool-Aufruf',
  PostToolUse: '✅ Nach Tool-Aufruf',
  BeforeCompacting: '📦 Vor Compacting',
  AfterCompacting: '📦 Nach Compacting',
  ContextFailure: '❌ Context-Fehler',
  AgentStarted: '🤖 Agent-Start'
};

export const hookPointLabel = (e: string) => (Object.prototype.hasOwnProperty.call(LABELS, e) ? LABELS[e] : e);

export function groupHooks(hooks: Hook[]): Array<{ event: string; hooks: Hook[] }> {
  const groups: Array<{ event: string; hooks: Hook[] }> = [];
  for (const h of hooks) {
    let g = groups.find((x) => x.event === h.event);
    if (!g) groups.push((g = { event: h.event, hooks: [] }));
    g.hooks.push(h);
  }
  return groups;
}
