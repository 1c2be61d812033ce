// @vitest-environment jsdom
// The session list mounted against the recording shell: what a row counts and when it changed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { currentSessionId, sessionStats } from '$lib/stores';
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
