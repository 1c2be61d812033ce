import { describe, expect, it } from 'vitest';
import { folderName, newProject, shortPath } from './projects';

describe('project bar formats', () => {
  it.each([
    ['/home/u', '/home/u'],
    ['/home/u/shop', '.../shop'],
    ['/home/u/code/shop', '.../shop'],
    ['/mnt', '/mnt'],
    ['relativ/a/b/c', '.../c']
  ])('%s is shown as %s', (path, shown) => expect(shortPath(path)).toBe(shown));

  it.each([
    ['/home/u/shop', 'shop'],
    ['/home/u/shop/', 'shop'],
    ['/', ''],
    ['shop', 'shop']
  ])('%s names the project %s', (path, name) => expect(folderName(path)).toBe(name));

  it('a new project: trimmed fields, both times in UTC with milliseconds, count 0', () => {
    const p = newProject('  Shop ', ' /home/u/shop ', new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)), 'id-1');
    expect(p).toEqual({
      id: 'id-1',
      name: 'Shop',
      working_dir: '/home/u/shop',
      claude_md_path: null,
      description: null,
      last_used: '2026-01-02T03:04:05.006Z',
      created_at: '2026-01-02T03:04:05.006Z',
      session_count: 0
    });
  });
});
