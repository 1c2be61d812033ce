import { describe, expect, it } from 'vitest';
import { render } from 'svelte/server';
import ProgramsPanel from '../ProgramsPanel.svelte';
import IdeTab from './IdeTab.svelte';

// Server rendering shows the first state of each component (no backend calls run there).
describe('ProgramsPanel', () => {
  it('opens on the actions section with the five section tabs', () => {
    const { body } = render(ProgramsPanel);
    for (const tab of ['⚡ Aktionen', '🧩 VSCodium', '🎭 Playwright', '🔌 D-Bus', '🖥️ Xvfb'])
      expect(body).toContain(tab);
    expect(body).toContain('⚡ Desktop-Aktionen');
    expect(body).toContain('📐 Bereich markieren');
    expect(body).toContain('🖥️ Ganzer Bildschirm');
    expect(body).toContain(
      'Claude kann diese Aktionen auch direkt im Chat nutzen. Screenshots werden als Bild an Claude gesendet — ideal zum UI-Debuggen.'
    );
    expect(body).not.toContain('⚠️ Fehler');
  });
});

describe('IdeTab', () => {
  it('starts disconnected on port 7890', () => {
    const { body } = render(IdeTab);
    expect(body).toContain('⚠️ Nicht verbunden');
    expect(body).toContain('Verbinden');
    expect(body).toContain('value="7890"');
    expect(body).toContain('<code>vscode-extension/</code>');
  });
});
