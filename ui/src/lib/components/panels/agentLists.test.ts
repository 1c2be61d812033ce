// @vitest-environment jsdom
// The agent view and the activity list with the daemon's ids repeated from one answer to the
// next: every record is drawn, each on its own.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { agents, selectedAgentId, toolCalls, type AgentRecord, type ToolCallRecord } from '$lib/stores/agents';
import AgentView from './AgentView.svelte';
import ActivityPanel from './ActivityPanel.svelte';

const T0 = new Date('2026-03-01T10:00:00Z');
const at = (s: number) => new Date(T0.getTime() + s * 1000);

const call = (key: string, id: string, status: ToolCallRecord['status']): ToolCallRecord => ({
  id,
  agentId: 'main',
  tool: 'Bash',
  args: { command: `echo ${key}` },
  status,
  startedAt: T0,
  key
});
const agent = (key: string, id: string, extra: Partial<AgentRecord> = {}): AgentRecord => ({
  id,
  type: 'main',
  status: 'active',
  task: `Aufgabe ${key}`,
  startedAt: T0,
  toolCalls: [],
  depth: 0,
  key,
  ...extra
});

let shown: ReturnType<typeof mount> | undefined;
let target: HTMLElement;

// jsdom lays nothing out: this ResizeObserver reports every element it observes as 400 × 600,
// enough for the agent view's list to show all the lines of these tests.
class SizedObserver {
  constructor(private readonly report: ResizeObserverCallback) {}
  observe(target: Element) {
    queueMicrotask(() => this.report([{ target, contentRect: { width: 400, height: 600 } } as never], this as never));
  }
  unobserve() {}
  disconnect() {}
}

// Until the view has taken the latest change (ten times a second at most) and drawn it.
async function draw() {
  for (let i = 0; i < 3; i++) {
    await Promise.resolve();
    vi.advanceTimersByTime(50);
    flushSync();
  }
}

async function show(component: typeof AgentView | typeof ActivityPanel) {
  target = document.createElement('div');
  document.body.append(target);
  shown = mount(component, { target });
  flushSync();
  await draw();
}
const texts = (selector: string) => [...target.querySelectorAll(selector)].map((e) => e.textContent?.trim());

beforeEach(() => {
  vi.useFakeTimers({ now: at(0) });
  vi.stubGlobal('ResizeObserver', SizedObserver);
  localStorage.clear();
});
afterEach(() => {
  if (shown) void unmount(shown);
  shown = undefined;
  target?.remove();
  agents.set([]);
  toolCalls.set([]);
  selectedAgentId.set(null);
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the agent view', () => {
  it('draws two answers of one main agent id, each with its own sub-agents, and selects one of them', async () => {
    agents.set([
      agent('first', 'main', { status: 'stopped', stoppedAt: at(5), toolCalls: [call('c1', 't1', 'completed')] }),
      agent('second', 'main', { toolCalls: [call('c2', 't1', 'running')] }),
      agent('sub', 'helper', { type: 'explore', parentAgentId: 'main', depth: 1 })
    ]);
    await show(AgentView);
    expect(texts('[data-agent-id] .task')).toEqual(['Aufgabe first', 'Aufgabe second', 'Aufgabe sub']);
    // The sub-agent started during the second answer: it hangs under that one only.
    expect(
      [...target.querySelectorAll('.node-wrap')].map(
        (w) => `${w.querySelector('.task')?.textContent}@${w.getAttribute('data-level')}`
      )
    ).toEqual(['Aufgabe first@0', 'Aufgabe second@0', 'Aufgabe sub@1']);
    expect(target.querySelector('[data-testid=agent-summary]')?.textContent).toContain(
      '3 gesamt | 2 Main | 1 Sub | 2 aktiv'
    );

    (target.querySelectorAll('[data-agent-id=main]')[1] as HTMLElement).click();
    flushSync();
    expect(target.querySelectorAll('.node.selected')).toHaveLength(1);
    expect(target.querySelector('[data-testid=agent-details]')?.textContent).toContain('Aufgabe second');
  });

  it('a stopped agent runs from start to stop, a running one counts up every second', async () => {
    agents.set([agent('done', 'main', { status: 'stopped', stoppedAt: at(5) }), agent('now', 'main')]);
    await show(AgentView);
    expect(texts('.runtime')).toEqual(['(5s)', '(0s)']);
    vi.advanceTimersByTime(3000);
    flushSync();
    expect(texts('.runtime')).toEqual(['(5s)', '(3s)']);
    vi.advanceTimersByTime(62_000);
    flushSync();
    expect(texts('.runtime')).toEqual(['(5s)', '(1:05)']);
  });

  it('ticks only while an agent runs', async () => {
    agents.set([agent('done', 'main', { status: 'stopped', stoppedAt: at(5) })]);
    await show(AgentView);
    const idle = vi.getTimerCount();
    agents.set([agent('done', 'main', { status: 'stopped', stoppedAt: at(5) }), agent('now', 'main')]);
    await draw();
    expect(vi.getTimerCount()).toBe(idle + 1);
    agents.update((list) => list.map((a) => ({ ...a, status: 'stopped', stoppedAt: at(1) })));
    await draw();
    expect(vi.getTimerCount()).toBe(idle);
  });
});

describe('the activity list', () => {
  it('draws two calls of one tool id, newest first', async () => {
    agents.set([agent('second', 'main')]);
    toolCalls.set([call('c1', 't1', 'completed'), call('c2', 't1', 'running')]);
    await show(ActivityPanel);
    expect(texts('.activity-item .args')).toEqual(['echo c2', 'echo c1']);
    expect([...target.querySelectorAll('.activity-item')].map((r) => r.classList.contains('running'))).toEqual([
      true,
      false
    ]);
  });
});
