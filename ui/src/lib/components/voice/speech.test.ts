import { describe, expect, it } from 'vitest';
import { answerAfter, speakableText } from './speech';

const m = (id: string, role: string, content: string) => ({ id, role, content });

describe('answerAfter', () => {
  it.each([
    ['the answer after the utterance', [m('a', 'assistant', 'alt'), m('u', 'user', 'Frage'), m('b', 'assistant', ' neu ')], 'neu'],
    ['an answer without text speaks nothing, not an older one', [m('a', 'assistant', 'alt'), m('u', 'user', 'Frage'), m('b', 'assistant', '  ')], null],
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
