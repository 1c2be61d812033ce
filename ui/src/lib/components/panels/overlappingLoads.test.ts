// @vitest-environment jsdom
// Panels mounted in jsdom against the recording shell: when loads overlap, the panel shows the
// outcome of the newest one, whichever answer comes last.
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { settle } from '$lib/tests/fake-shell';
import { mountPanel, type Mounted } from '$lib/tests/mounted';
import KnowledgePanel from './KnowledgePanel.svelte';

let panel: Mounted | null = null;
afterEach(() => {
  panel?.end();
  panel = null;
});

const entry = (id: number, category: string) => ({
  id,
  category,
  title: `Eintrag ${id}`,
  content: `Inhalt ${id}`,
  tags: null,
  priority: 2,
  status: 'active',
  related_ids: null,
  source: 'Tandrel',
  created_at: '2026-01-01T00:00:00Z',
  updated_at: '2026-01-01T00:00:00Z'
});

// Listings held until the test answers them, in the order it chooses.
function heldListings() {
  const held: Array<{ category: string | null; answer: (v: unknown) => void; fail: (e: unknown) => void }> = [];
  return {
    held,
    command: (args: { category: string | null }) =>
      new Promise((answer, fail) => held.push({ category: args.category, answer, fail }))
  };
}

async function answered(step: () => void) {
  step();
  await settle();
  flushSync();
}

describe('knowledge: a category chosen while the listing runs', () => {
  it('shows the chosen category, whichever listing answers last', async () => {
    const listings = heldListings();
    panel = await mountPanel(KnowledgePanel, {
      test_knowledge_connection: () => 'ok',
      get_knowledge_categories: () => [
        { name: 'dolibarr', count: 1 },
        { name: 'setup', count: 1 }
      ],
      get_recent_knowledge: listings.command
    });
    await answered(() => listings.held[0].answer([entry(1, 'dolibarr'), entry(2, 'setup')]));
    const ids = () => [...panel!.target.querySelectorAll('[data-kb-id]')].map((e) => e.getAttribute('data-kb-id'));
    expect(ids()).toEqual(['1', '2']);

    await panel.click('button.chip', 'dolibarr');
    await panel.click('button.chip', 'setup');
    expect(listings.held.map((l) => l.category)).toEqual([null, 'dolibarr', 'setup']);
    await answered(() => listings.held[2].answer([entry(2, 'setup')]));
    await answered(() => listings.held[1].answer([entry(1, 'dolibarr')]));
    expect(ids()).toEqual(['2']);
    expect(panel.texts('button.chip.active')).toEqual(['⚙️ setup (1)']);

    // An overtaken listing that fails shows no failure over the newer one's entries.
    await panel.click('button.chip', 'dolibarr');
    await panel.click('button.chip', 'Alle');
    await answered(() => listings.held[4].answer([entry(1, 'dolibarr'), entry(2, 'setup')]));
    await answered(() => listings.held[3].fail('Verbindung verloren'));
    expect(ids()).toEqual(['1', '2']);
    expect(panel.target.textContent).not.toContain('Verbindung verloren');
  });
});
