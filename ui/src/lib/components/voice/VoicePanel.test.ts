import { describe, expect, it } from 'vitest';
import { render } from 'svelte/server';
import VoicePanel from './VoicePanel.svelte';

// Server rendering shows the first state (no backend call runs there).
describe('VoicePanel', () => {
  it('opens with its title and the loading line, without badges or a start button', () => {
    const { body } = render(VoicePanel);
    expect(body).toContain('🎙️ Gespräch');
    expect(body).toContain('Voice-System wird geladen...');
    expect(body).not.toContain('Whisper');
    expect(body).not.toContain('Gespräch starten');
  });
});
