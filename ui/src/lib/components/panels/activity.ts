// Rows of the activity list: tool icons, agent labels and a one-line summary of a tool's input.
import type { AgentLookup } from '$lib/stores';

const TOOL_ICONS: Record<string, string> = {
  Read: '📖',
  Write: '✏️',
  Edit: '✏️',
  Bash: '🖥️',
  Grep: '🔍',
  Glob: '📂',
  Task: '🤖',
  WebFetch: '🌐',
  WebSearch: '🔎'
};

export function toolIcon(tool: string): string {
  return Object.prototype.hasOwnProperty.call(TOOL_ICONS, tool) ? TOOL_ICONS[tool] : '🔧';
}

export function agentLabel(agentId: string, agents: Pick<AgentLookup, 'firstWithId'>): string {
  const a = agents.firstWithId(agentId);
  if (!a) return 'Main';
  return a.type.charAt(0).toUpperCase() + a.type.slice(1);
}

const text = (v: unknown) => (typeof v === 'string' ? v : JSON.stringify(v));
const present = (v: unknown) => v !== undefined && v !== null && v !== '';

export function argSummary(args: unknown): string {
  if (!args || typeof args !== 'object') return '';
  const a = args as Record<string, unknown>;
  if (present(a.file_path)) {
    const p = text(a.file_path);
    return p.slice(p.lastIndexOf('/') + 1);
  }
  if (present(a.pattern)) return `"${text(a.pattern)}"`;
  if (present(a.command)) {
    const c = text(a.command);
    return c.length > 30 ? `${c.slice(0, 30)}...` : c;
  }
  if (present(a.url)) return text(a.url);
  return '';
}
