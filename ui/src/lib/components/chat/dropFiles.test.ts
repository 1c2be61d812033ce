import { describe, expect, it } from 'vitest';
import { languageOf } from './dropFiles';

describe('languageOf', () => {
  it.each([
    ['main.rs', 'rust'],
    ['MAIN.RS', 'rust'],
    ['a.b.ts', 'typescript'],
    ['notes.txt', 'txt'],
    ['Makefile', 'Makefile'],
    ['x.YML', 'yaml'],
    ['data.CSV', 'CSV']
  ])('%s → %s', (name, lang) => {
    expect(languageOf(name)).toBe(lang);
  });
});
