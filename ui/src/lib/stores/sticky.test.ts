import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeShell, type FakeShell } from '$lib/tests/fake-shell';

let shell: FakeShell;
afterEach(() => shell?.uninstall());

const summary = (entries: number, hasProject: boolean) => ({
  loaded: entries > 0,
  entries,
  estimated_tokens: 10 * entries,
  has_user_info: false,
  has_project: hasProject,
  credentials_count: 0,
  rules_count: 0
});

describe('sticky-context figure', () => {
  // The start's refresh can be answered after the one the session list asks once it has removed
  // the last run's project entry: the footer must end on the newer answer, not the later one.
  it('shows the answer to the newest refresh, whichever order the answers come in', async () => {
    vi.resetModules();
    const answers: Array<(v: unknown) => void> = [];
    shell = fakeShell('main', { init_sticky_context: () => new Promise((resolve) => answers.push(resolve)) });
    shell.install();
    const { refreshStickyContextInfo } = await import('./sticky');
    const { stickyContextInfo } = await import('./session');

    const first = refreshStickyContextInfo();
    const second = refreshStickyContextInfo();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1](summary(1, false));
    await second;
    answers[0](summary(2, true));
    await first;
    expect(get(stickyContextInfo)).toMatchObject({ entries: 1, hasProject: false });

    // A failing newer refresh leaves what is shown.
    shell.commands.init_sticky_context = () => Promise.reject(new Error('nicht erreichbar'));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await refreshStickyContextInfo();
    expect(get(stickyContextInfo)).toMatchObject({ entries: 1, hasProject: false });
  });
});
