import { describe, expect, it } from 'vitest';
import { filterActions } from './quickActions';

describe('filterActions', () => {
  it.each(['', '   '])('an empty or blank query %j shows all 18', (q) => {
    expect(filterActions(q)).toHaveLength(18);
  });

  it('all entries end with the monitor, the last in group order', () => {
    const all = filterActions('');
    expect(all.at(-1)?.id).toBe('monitor');
    expect(all[0].id).toBe('build');
  });

  it('a single letter matches the shortcut and every text containing it', () => {
    // The build group by its id, "Verfügbarkeit" and "Wissensbasis" by their texts.
    expect(filterActions('b').map((a) => a.id)).toEqual([
      'build',
      'deploy',
      'test',
      'lint',
      'voice-check',
      'kb-search'
    ]);
  });

  it('git shows the four git entries first', () => {
    const ids = filterActions('git').map((a) => a.id);
    expect(ids.slice(0, 4)).toEqual(['commit', 'git-status', 'git-push', 'changelog']);
  });

  it('a leading blank only matches texts with that blank', () => {
    // "Voice-Status prüfen" has "status" after a hyphen, "Git Status" after a blank.
    expect(filterActions('status').map((a) => a.id)).toEqual(['git-status', 'voice-check']);
    expect(filterActions(' status').map((a) => a.id)).toEqual(['git-status']);
  });

  it('nothing matches gibberish', () => {
    expect(filterActions('qqqzzz')).toEqual([]);
  });
});
