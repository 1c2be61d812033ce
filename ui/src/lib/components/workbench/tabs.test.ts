import { describe, expect, it, vi } from 'vitest';
import type { Component } from 'svelte';
import { settle } from '$lib/tests/fake-shell';

describe('the panels shown from the start', () => {
  it('load their code once the start is over, each once', async () => {
    vi.resetModules();
    const { loadPanel } = await import('./tabs');
    const { endStart } = await import('$lib/stores/startup');
    const panel = { default: (() => {}) as unknown as Component };
    const load = vi.fn(async () => panel);
    const tab = { id: 'activity', icon: '📋', label: 'Aktivität', load };
    const loading = loadPanel(tab);
    await settle();
    expect(load).not.toHaveBeenCalled();
    endStart();
    expect(await loading).toBe(panel);
    expect(await loadPanel(tab)).toBe(panel);
    expect(load).toHaveBeenCalledTimes(1);
  });
});
