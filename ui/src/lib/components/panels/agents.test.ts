import { describe, expect, it } from 'vitest';
import { buildAgentTree, type AgentNode, type AgentRecord } from '$lib/stores';
import { AgentBook } from '$lib/stores/agents';
import { filterActive, formatRuntime, readOnlyActive, treeRows, writeOnlyActive } from './agents';

const agent = (id: string, status: AgentRecord['status'], parentAgentId?: string): AgentRecord => ({
  id,
  type: parentAgentId ? 'explore' : 'main',
  status,
  task: id,
  startedAt: new Date(0),
  toolCalls: [],
  depth: 0,
  ...(parentAgentId ? { parentAgentId } : {}),
  key: id
});
const ids = (nodes: ReturnType<typeof filterActive>): unknown =>
  nodes.map((n) => (n.children.length ? [n.agent.id, ids(n.children)] : n.agent.id));

describe('only-active filter', () => {
  it('keeps active agents and the path to them, drops stopped branches', () => {
    const tree = buildAgentTree([
      agent('m1', 'stopped'),
      agent('s1', 'active', 'm1'),
      agent('s2', 'stopped', 'm1'),
      agent('m2', 'stopped'),
      agent('s3', 'stopped', 'm2'),
      agent('m3', 'active'),
      agent('s4', 'idle', 'm3'),
      agent('m4', 'stopped'),
      agent('s5', 'stopped', 'm4'),
      agent('s6', 'active', 's5')
    ]);
    expect(ids(filterActive(tree))).toEqual([['m1', ['s1']], 'm3', ['m4', [['s5', ['s6']]]]]);
  });

  it('lists each node above its children at their level, and none below a collapsed node', () => {
    const tree = buildAgentTree([
      agent('m1', 'active'),
      agent('s1', 'active', 'm1'),
      agent('t1', 'active', 's1'),
      agent('s2', 'active', 'm1'),
      agent('m2', 'active'),
      agent('s3', 'active', 'm2')
    ]);
    const rows = (collapsed: string[]) =>
      treeRows(tree, new Set(collapsed)).map((r) => `${r.node.agent.id}@${r.level}`);
    expect(rows([])).toEqual(['m1@0', 's1@1', 't1@2', 's2@1', 'm2@0', 's3@1']);
    expect(rows(['s1', 'm2'])).toEqual(['m1@0', 's1@1', 's2@1', 'm2@0']);
  });

  it.each([[[]], [['s1', 'c3']]])(
    'takes the rows again as the tree grows (collapsed: %j): the lines of a walk, unchanged ones the same objects',
    (keys) => {
      const walk = (nodes: AgentNode[], collapsed: Set<string>, level = 0): string[] =>
        nodes.flatMap((n) => [
          `${n.agent.id}@${level}`,
          ...(collapsed.has(n.agent.key) ? [] : walk(n.children, collapsed, level + 1))
        ]);
      const book = new AgentBook();
      const collapsed = new Set(keys);
      // Two trees: a wide one, and a chain deeper than the levels whose rows are kept.
      book.add(agent('m1', 'active'));
      book.add(agent('m2', 'active'));
      for (let i = 1; i <= 12; i++) book.add(agent(`c${i}`, 'active', i === 1 ? 'm2' : `c${i - 1}`));
      let before = treeRows(book.roots, collapsed);
      for (const [id, parent] of [
        ['s1', 'm1'],
        ['s2', 'm1'],
        ['t1', 's1'],
        ['c13', 'c12'],
        ['x', 'c1']
      ]) {
        book.add(agent(id, 'active', parent));
        const rows = treeRows(book.roots, collapsed);
        expect(rows.map((r) => `${r.node.agent.id}@${r.level}`)).toEqual(walk(book.roots, collapsed));
        // A line whose node did not change is the same row as before.
        const old = new Map(before.map((r) => [r.node, r]));
        for (const r of rows) if (old.has(r.node)) expect(r).toBe(old.get(r.node));
        before = rows;
      }
    }
  );

  it('nothing active leaves nothing', () => {
    expect(filterActive(buildAgentTree([agent('m', 'stopped'), agent('s', 'waiting', 'm')]))).toEqual([]);
  });

  it.each([
    ['true', true],
    ['TRUE', false],
    ['false', false],
    [null, false]
  ])('stored text %s starts the switch %s', (stored, on) => {
    expect(readOnlyActive({ getItem: () => stored })).toBe(on);
  });

  it('writes "true" and "false"', () => {
    const store: Record<string, string> = {};
    writeOnlyActive({ setItem: (k, v) => (store[k] = v) }, true);
    expect(store).toEqual({ agentFilter_onlyActive: 'true' });
    writeOnlyActive({ setItem: (k, v) => (store[k] = v) }, false);
    expect(store.agentFilter_onlyActive).toBe('false');
  });

  it.each([
    [59, '59s'],
    [61, '1:01'],
    [3725, '62:05'],
    [0.9, '0s']
  ])('runtime of %ss is %s', (s, text) => {
    expect(formatRuntime(new Date(0), new Date(s * 1000))).toBe(text);
  });
});
