// @vitest-environment jsdom
// The session list mounted against the recording shell: what a row counts and when it changed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { currentSessionId, sessionStats, storeMessage } from '$lib/stores';
import { currentProject } from '$lib/stores/projects';
import { quietConsole, settle } from '$lib/tests/fake-shell';
import { inTurn, mountPanel, type Mounted } from '$lib/tests/mounted';
import SessionList from './SessionList.svelte';

const sixMinutesAgo = () => new Date(Date.now() - 6 * 60_000).toISOString();
const row = (id: string, stored: number, answers: number, cost: number) => ({
  id,
  claude_session_id: null,
  title: `Session ${id}`,
  working_dir: null,
  message_count: answers,
  token_input: 10,
  token_output: 10,
  cost_usd: cost,
  status: 'active',
  created_at: sixMinutesAgo(),
  updated_at: sixMinutesAgo(),
  last_message: null,
  stored_messages: stored
});

let list: Mounted | null = null;

beforeEach(quietConsole);
afterEach(() => {
  list?.end();
  list = null;
  currentSessionId.set(null);
  sessionStats.set({ totalTokensIn: 0, totalTokensOut: 0, totalCost: 0, messageCount: 0 });
  vi.restoreAllMocks();
});

describe('a session row', () => {
  it('counts the stored messages, and after an answer shows its new count, cost and time', async () => {
    currentSessionId.set('a');
    sessionStats.set({ totalTokensIn: 10, totalTokensOut: 10, totalCost: 0.13, messageCount: 2 });
    list = await mountPanel(SessionList, {
      list_projects: () => [],
      get_active_session: () => row('a', 5, 2, 0.13),
      list_sessions: inTurn([row('a', 5, 2, 0.13), row('b', 3, 1, 0)], [row('a', 7, 2, 0.13), row('b', 3, 1, 0)])
    });
    const meta = () => list!.texts('.session-item .meta');
    const time = () => list!.texts('.session-item .time');
    expect(meta()).toEqual(['5 Nachrichten · 0,13$', '3 Nachrichten']);
    expect(time()).toEqual(['vor 6 Min', 'vor 6 Min']);

    // The answer is stored, then the chat counts it into its totals.
    sessionStats.set({ totalTokensIn: 20, totalTokensOut: 20, totalCost: 0.21, messageCount: 3 });
    await settle();
    flushSync();
    expect(meta()).toEqual(['7 Nachrichten · 0,21$', '3 Nachrichten']);
    expect(time()).toEqual(['gerade eben', 'vor 6 Min']);
  });

  it('moves its time on as the minutes pass, without a new listing', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    try {
      list = await mountPanel(SessionList, {
        list_projects: () => [],
        get_active_session: () => null,
        list_sessions: () => [row('a', 1, 0, 0)]
      });
      expect(list.texts('.session-item .time')).toEqual(['vor 6 Min']);
      vi.advanceTimersByTime(4 * 60_000);
      flushSync();
      expect(list.texts('.session-item .time')).toEqual(['vor 10 Min']);
      expect(list.shell.called('list_sessions')).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('counts a stored question at once, and takes the new figures of a session answered meanwhile', async () => {
    currentSessionId.set('a');
    list = await mountPanel(SessionList, {
      list_projects: () => [],
      get_active_session: () => row('a', 0, 0, 0),
      list_sessions: inTurn([row('a', 0, 0, 0), row('b', 3, 1, 0)], [row('a', 1, 0, 0), row('b', 5, 2, 0.2)])
    });
    const meta = () => list!.texts('.session-item .meta');
    expect(meta()).toEqual(['0 Nachrichten', '3 Nachrichten']);

    await storeMessage({ id: 'q1', role: 'user', content: 'Hallo', timestamp: new Date() });
    await settle();
    flushSync();
    expect(meta()).toEqual(['1 Nachrichten', '5 Nachrichten · 0,20$']);
  });
});

describe('older sessions', () => {
  const many = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => row(`s${from + i}`, 0, 0, 0));

  it('are listed a page at a time at the end of the list, each once, until none are left', async () => {
    const pages: Record<number, ReturnType<typeof many>> = {
      0: many(0, 50),
      // s49 moved down meanwhile: the second page repeats it.
      50: [row('s49', 0, 0, 0), ...many(50, 60)]
    };
    list = await mountPanel(SessionList, {
      list_projects: () => [],
      get_active_session: () => null,
      list_sessions: (args: { limit: number; offset?: number }) => pages[args.offset ?? 0] ?? []
    });
    const rows = () => list!.target.querySelectorAll('.session-item').length;
    expect(rows()).toBe(50);
    await list.click('[data-testid="sessions-more"]');
    expect(rows()).toBe(60);
    expect(list.shell.called('list_sessions').map(([, a]) => a)).toEqual([{ limit: 50 }, { limit: 50, offset: 50 }]);
    expect(list.target.querySelector('[data-testid="sessions-more"]')).toBeNull();
  });
});

describe('the project menu', () => {
  const project = (id: string, sessions: number, switches: number) => ({
    id,
    name: `Projekt ${id}`,
    working_dir: `/w/${id}`,
    claude_md_path: null,
    description: null,
    last_used: '2026-01-01T00:00:00.000Z',
    created_at: '2026-01-01T00:00:00.000Z',
    session_count: switches,
    stored_sessions: sessions
  });

  // Two switches in a row: the first project's listing may answer last, and must not be shown.
  it('lists and picks from the project switched to last, whichever listing answers last', async () => {
    const held: Array<{ dir: string | undefined; answer: (rows: unknown) => void }> = [];
    list = await mountPanel(SessionList, {
      list_projects: () => [project('p', 1, 0), project('q', 1, 0)],
      switch_project: ({ projectId }: { projectId: string }) => project(projectId, 1, 1),
      get_active_session: () => null,
      resume_session: ({ id }: { id: string }) => ({ ...row(id, 0, 0, 0), working_dir: `/w/${id.slice(0, 1)}` }),
      list_sessions: (args: { workingDir?: string }) =>
        args.workingDir ? new Promise((answer) => held.push({ dir: args.workingDir, answer })) : []
    });
    try {
      for (const name of ['Projekt p', 'Projekt q']) {
        await list.click('.project-current');
        await list.click('.project-item', name);
      }
      expect(held.map((h) => h.dir)).toEqual(['/w/p', '/w/q']);
      held[1].answer([{ ...row('q1', 0, 0, 0), working_dir: '/w/q' }]);
      await settle();
      held[0].answer([{ ...row('p1', 0, 0, 0), working_dir: '/w/p' }]);
      await settle();
      flushSync();
      const rows = [...list.target.querySelectorAll('[data-session]')].map((e) => e.getAttribute('data-session'));
      expect(rows).toEqual(['q1']);
      expect(get(currentSessionId)).toBe('q1');
      expect(list.shell.called('resume_session').map(([, a]) => a.id)).toEqual(['q1']);
    } finally {
      currentProject.set(null);
    }
  });

  // "More" asked for, then another project chosen: the old listing's next page is not added.
  it('adds no page of the listing a switch has replaced', async () => {
    const held: Array<(rows: unknown) => void> = [];
    const many = Array.from({ length: 50 }, (_, i) => row(`a${i}`, 0, 0, 0));
    list = await mountPanel(SessionList, {
      list_projects: () => [project('p', 1, 0)],
      switch_project: ({ projectId }: { projectId: string }) => project(projectId, 1, 1),
      get_active_session: () => null,
      resume_session: ({ id }: { id: string }) => ({ ...row(id, 0, 0, 0), working_dir: '/w/p' }),
      list_sessions: (args: { offset?: number; workingDir?: string }) =>
        args.offset ? new Promise((answer) => held.push(answer)) : args.workingDir ? [row('p1', 0, 0, 0)] : many
    });
    try {
      await list.click('[data-testid="sessions-more"]');
      await list.click('.project-current');
      await list.click('.project-item', 'Projekt p');
      held[0]([row('a50', 0, 0, 0)]);
      await settle();
      flushSync();
      const rows = [...list.target.querySelectorAll('[data-session]')].map((e) => e.getAttribute('data-session'));
      expect(rows).toEqual(['p1']);
    } finally {
      currentProject.set(null);
    }
  });

  // A session made while a switch's listing runs: the newer listing still picks for the project.
  it('keeps the pick of a switch that a newer listing overtakes', async () => {
    currentSessionId.set('x');
    const held: Array<(rows: unknown) => void> = [];
    list = await mountPanel(SessionList, {
      list_projects: () => [project('p', 1, 0)],
      switch_project: ({ projectId }: { projectId: string }) => project(projectId, 1, 1),
      get_active_session: () => null,
      resume_session: ({ id }: { id: string }) => ({ ...row(id, 0, 0, 0), working_dir: '/w/p' }),
      list_sessions: (args: { workingDir?: string }) =>
        args.workingDir ? new Promise((answer) => held.push(answer)) : []
    });
    try {
      await list.click('.project-current');
      await list.click('.project-item', 'Projekt p');
      list.shell.deliver(['session-created', { id: 'p1' }]);
      await settle();
      expect(held).toHaveLength(2);
      held[1]([{ ...row('p1', 0, 0, 0), working_dir: '/w/p' }]);
      await settle();
      held[0]([]);
      await settle();
      expect(list.shell.called('resume_session').map(([, a]) => a.id)).toEqual(['p1']);
      expect(get(currentSessionId)).toBe('p1');
    } finally {
      currentProject.set(null);
    }
  });

  it('counts the sessions of each project as they are when it opens', async () => {
    list = await mountPanel(SessionList, {
      list_projects: inTurn([project('p', 4, 0), project('q', 0, 9)], [project('p', 5, 0), project('q', 2, 9)]),
      get_active_session: () => null,
      list_sessions: () => []
    });
    await list.click('.project-current');
    expect(list.texts('.project-item-count')).toEqual(['5', '2']);
  });
});
