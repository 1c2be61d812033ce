import { describe, expect, it } from 'vitest';
import { phaseActivity, toolActivity } from './activity';

describe('toolActivity', () => {
  it.each([
    ['Read', { file_path: '/home/a/src/main.rs' }, '📖', 'Liest main.rs...'],
    ['Read', {}, '📖', 'Liest Datei...'],
    ['Write', { file_path: '' }, '✏️', 'Schreibt Datei...'],
    ['Edit', { file_path: 'x/y.ts' }, '✏️', 'Bearbeitet y.ts...'],
    ['Bash', { command: 'ls' }, '⚡', 'Führt aus: ls...'],
    ['Bash', { command: 'a'.repeat(50) }, '⚡', `Führt aus: ${'a'.repeat(40)}...`],
    ['Bash', {}, '⚡', 'Führt aus: ...'],
    ['Grep', { pattern: 'TODO' }, '🔍', 'Sucht: TODO...'],
    ['Glob', { pattern: '*.ts' }, '🔍', 'Sucht Dateien: *.ts...'],
    ['Task', { description: 'Suche', prompt: 'x' }, '🤖', 'Delegiert: Suche...'],
    ['Agent', { prompt: 'Prüfe' }, '🤖', 'Delegiert: Prüfe...'],
    ['WebFetch', { url: 'x' }, '⚙️', 'WebFetch...'],
    ['Read', undefined, '⚙️', 'Read...']
  ])('%s %j', (tool, input, icon, label) => {
    expect(toolActivity(tool, input)).toEqual({ icon, label });
  });
});

describe('phaseActivity', () => {
  it.each([
    ['thinking', '🧠', 'Denkt nach'],
    ['streaming', '✍️', 'Schreibt Antwort'],
    ['tool-use', '🔧', 'Arbeitet'],
    ['subagent', '🤖', 'Subagent aktiv'],
    ['idle', '⚙️', 'Verarbeitet']
  ])('%s', (phase, icon, label) => {
    expect(phaseActivity(phase)).toEqual({ icon, label });
  });
});
