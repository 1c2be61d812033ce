import { describe, expect, it } from 'vitest';
import { answerAfter, glowSpread, logText, logTime, speakableText, stateView, volumePercent } from './speech';

const m = (id: string, role: string, content: string) => ({ id, role, content });

describe('answerAfter', () => {
  it.each([
    [
      'the answer after the utterance',
      [m('a', 'assistant', 'alt'), m('u', 'user', 'Frage'), m('b', 'assistant', ' neu ')],
      'neu'
    ],
    [
      'an answer without text speaks nothing, not an older one',
      [m('a', 'assistant', 'alt'), m('u', 'user', 'Frage'), m('b', 'assistant', '  ')],
      null
    ],
    ['no answer yet speaks nothing', [m('a', 'assistant', 'alt'), m('u', 'user', 'Frage')], null],
    ['an unknown utterance speaks nothing', [m('a', 'assistant', 'alt')], null]
  ])('%s', (_name, list, expected) => {
    expect(answerAfter(list, 'u')).toBe(expected);
  });
});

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
