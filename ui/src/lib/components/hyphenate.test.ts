import { describe, expect, it } from 'vitest';
import { loadGermanHyphenator } from './hyphenate';

describe('loadGermanHyphenator', () => {
  it.each([
    ['geändert', 'ge-än-dert'],
    ['Rückwärtskompatibilitätsprüfung', 'Rück-wärts-kom-pa-ti-bi-li-täts-prü-fung'],
    ['Überprüfung der Öffnungszeiten', 'Über-prü-fung der Öff-nungs-zei-ten'],
    ['Alpha-Session', 'Al-pha-Ses-si-on'],
    // Short words stay whole; "<" is a character of the title, not a tag.
    ['Ein <Test> für Fehler', 'Ein <Test> für Feh-ler']
  ])('breaks %j at its syllables', async (text, expected) => {
    const hyphenate = await loadGermanHyphenator();
    expect(hyphenate(text).replace(/\u00ad/g, '-')).toBe(expected);
  });

  it('changes nothing but the soft hyphens it adds', async () => {
    const hyphenate = await loadGermanHyphenator();
    const text = 'Fehler in src/lib/utils/markdown.ts beheben – 💬 Größenänderung, 100 % fertig';
    const out = hyphenate(text);
    expect(out).not.toBe(text);
    expect(out.replace(/\u00ad/g, '')).toBe(text);
  });
});
