import { describe, expect, it } from 'vitest';
import { AgentBook, type AgentNode, type AgentRecord } from './agents';

let n = 0;
// A record reported under `id`, with `parent` as its parent's id; keys are unique per record.
const rec = (id: string, parent?: string, extra: Partial<AgentRecord> = {}): AgentRecord => ({
  id,
  type: parent ? 'explore' : 'main',
  status: 'active',
  task: id,
  startedAt: new Date(0),
  toolCalls: [],
  depth: 0,
  ...(parent ? { parentAgentId: parent } : {}),
  key: `${id}#${++n}`,
  ...extra
});
const shape = (nodes: AgentNode[]): unknown =>
  nodes.map((x) => (x.children.length ? [x.agent.key, shape(x.children)] : x.agent.key));

describe('the agent book', () => {
  // Each row: records in start order (by index), and the tree by those indexes.
  it.each<[string, Array<[string, string?]>, unknown]>([
    ['sub-agents under the record of their parent id', [['m'], ['s', 'm'], ['t', 's']], [[0, [[1, [2]]]]]],
    ['a repeated id: the newest record started before the child', [['m'], ['m'], ['s', 'm']], [0, [1, [2]]]],
    ['a child that started before its parent: the first record after it', [['s', 'm'], ['m'], ['m']], [[1, [0]], 2]],
    ['children keep their start order, late ones after those adopted', [['a', 'm'], ['m'], ['b', 'm']], [[1, [0, 2]]]],
    ['a parent id no record has: in no tree', [['m'], ['s', 'weg']], [0]],
    ['a record naming its own id: the record before it of that id', [['m'], ['m', 'm']], [[0, [1]]]],
    ['two records naming each other: in no tree, and no loop', [['x', 'y'], ['y', 'x'], ['m']], [2]]
  ])('%s', (_name, list, tree) => {
    const records = list.map(([id, parent]) => rec(id, parent));
    const book = new AgentBook(records);
    const byIndex = (t: unknown): unknown =>
      Array.isArray(t) ? t.map(byIndex) : typeof t === 'number' ? records[t].key : t;
    expect(shape(book.roots)).toEqual(byIndex(tree));
  });

  it('keeps its counts, lookups and running records as records are replaced', () => {
    const m = rec('m');
    const s = rec('s', 'm');
    const w = rec('w', 'm', { status: 'waiting' });
    const book = new AgentBook([m, s, w]);
    expect(book.count).toEqual({ total: 3, active: 2, waiting: 1, idle: 0, mainAgents: 1, subAgents: 2 });
    expect(book.firstActive()).toBe(m);
    book.replace({ ...m, status: 'stopped' });
    expect(book.count).toMatchObject({ active: 1, waiting: 1 });
    expect(book.firstActive()).toBe(s);
    expect(book.notStopped().map((r) => r.key)).toEqual([s.key, w.key]);
    expect(book.notStopped('m')).toEqual([]);
    expect(book.byKey(m.key)?.status).toBe('stopped');
    expect(book.firstWithId('m')).toBe(book.byKey(m.key));
    expect(book.parentOf(s)).toBe(book.byKey(m.key));
  });

  it('finds the first and the newest record of an id that a sub-agent named before it started', () => {
    const s = rec('s', 'm');
    const first = rec('m');
    const second = rec('m');
    const book = new AgentBook([s, first, second]);
    expect(book.firstWithId('m')).toBe(first);
    expect(book.newestWithId('m')).toBe(second);
    expect(book.notStopped('m')).toEqual([first, second]);
  });

  it('a change renews the nodes on its path and leaves the others as they were', () => {
    const [a, b, c] = [rec('a'), rec('b'), rec('c', 'b')];
    const book = new AgentBook([a, b, c]);
    const [rootA, rootB] = book.roots;
    const childC = rootB.children[0];
    book.replace({ ...c, status: 'stopped' });
    expect(book.roots[0]).toBe(rootA);
    expect(book.roots[1]).not.toBe(rootB);
    expect(book.roots[1].children[0]).not.toBe(childC);
    expect(book.roots[1].children[0].agent.status).toBe('stopped');
    book.add(rec('d', 'a'));
    expect(book.roots[0]).not.toBe(rootA);
    expect(book.roots[0].children.map((x) => x.agent.id)).toEqual(['d']);
  });
});
