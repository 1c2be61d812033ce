// What an answer without text shows: the running tool, else the processing phase.

export interface Activity {
  icon: string;
  label: string;
}

function lastPart(path: unknown): string {
  if (typeof path !== 'string' || path === '') return 'Datei';
  const parts = path.split('/');
  return parts[parts.length - 1] || 'Datei';
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// Cut by characters (code points), not UTF-16 units.
function first(value: string, n: number): string {
  return Array.from(value).slice(0, n).join('');
}

export function toolActivity(tool: string, input: unknown): Activity {
  if (input === undefined || input === null) return { icon: '⚙️', label: `${tool}...` };
  const i = (typeof input === 'object' ? input : {}) as Record<string, unknown>;
  switch (tool) {
    case 'Read':
      return { icon: '📖', label: `Liest ${lastPart(i.file_path)}...` };
    case 'Write':
      return { icon: '✏️', label: `Schreibt ${lastPart(i.file_path)}...` };
    case 'Edit':
      return { icon: '✏️', label: `Bearbeitet ${lastPart(i.file_path)}...` };
    case 'Bash':
      return { icon: '⚡', label: `Führt aus: ${first(text(i.command), 40)}...` };
    case 'Grep':
      return { icon: '🔍', label: `Sucht: ${text(i.pattern)}...` };
    case 'Glob':
      return { icon: '🔍', label: `Sucht Dateien: ${text(i.pattern)}...` };
    case 'Task':
    case 'Agent': {
      const task = text(i.description) || text(i.prompt);
      return { icon: '🤖', label: `Delegiert: ${first(task, 40)}...` };
    }
    default:
      return { icon: '⚙️', label: `${tool}...` };
  }
}

const phases: Record<string, Activity> = {
  thinking: { icon: '🧠', label: 'Denkt nach' },
  streaming: { icon: '✍️', label: 'Schreibt Antwort' },
  'tool-use': { icon: '🔧', label: 'Arbeitet' },
  subagent: { icon: '🤖', label: 'Subagent aktiv' }
};

export function phaseActivity(phase: string): Activity {
  return phases[phase] ?? { icon: '⚙️', label: 'Verarbeitet' };
}
