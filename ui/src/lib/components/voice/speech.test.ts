import { describe, expect, it } from 'vitest';
import { glowSpread, logText, logTime, speakableText, stateView, volumePercent } from './speech';

describe('speakableText', () => {
  it('removes code, marks and addresses', () => {
    expect(speakableText('# Titel\n```js\nx()\n```\nSiehe `a` **hier** https://x.de/y ok')).toBe('Titel Siehe hier ok');
  });
  it('cuts after the last full stop up to 600 when it lies beyond 200', () => {
    const text = 'a'.repeat(300) + '.' + 'b'.repeat(400);
    expect(speakableText(text)).toBe('a'.repeat(300) + '.');
  });
  it('cuts at 600 with an ellipsis otherwise', () => {
    expect(speakableText('c'.repeat(700))).toBe('c'.repeat(600) + '…');
  });
});

describe('what the panel shows', () => {
  it.each([
    ['idle', '💬', 'Bereit', 'plain'],
    ['listening', '🎤', 'Höre zu…', 'green'],
    ['transcribing', '⏳', 'Transkribiere…', 'amber'],
    ['waiting', '🤔', 'Claude denkt nach…', 'amber'],
    ['speaking', '🔊', 'Claude spricht…', 'blue']
  ] as const)('the state %s', (state, icon, label, tone) => {
    expect(stateView(state)).toEqual({ icon, label, tone });
  });

  it.each([
    [0, 0, 0],
    [0.05, 6, 25],
    [0.1, 12, 50],
    [0.5, 12, 100]
  ])('loudness %f glows %f px and fills %f %%', (volume, glow, percent) => {
    expect(glowSpread(volume)).toBeCloseTo(glow);
    expect(volumePercent(volume)).toBeCloseTo(percent);
  });

  it('a log entry shows 120 characters, then an ellipsis, and its time as HH:MM', () => {
    expect(logText('x'.repeat(120))).toBe('x'.repeat(120));
    expect(logText('ä'.repeat(121))).toBe('ä'.repeat(120) + '…');
    expect(logTime(new Date(2026, 0, 4, 9, 5, 59))).toBe('09:05');
  });
});
