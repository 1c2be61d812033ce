// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import sheet from '../../app.css?raw';
import { FONT_LISTS, familiesOf, narrowFontList, narrowFontLists } from './fonts';

describe('familiesOf', () => {
  it.each([
    [`'Noto Sans', "Inter", system-ui, sans-serif`, ['Noto Sans', 'Inter', 'system-ui', 'sans-serif']],
    [` "Hack","JetBrains Mono" ,  Fira   Code,monospace`, ['Hack', 'JetBrains Mono', 'Fira Code', 'monospace']],
    [`"A, B", 'C\\'s "D"', E\\,`, ['A, B', `C's "D"`, 'E,']],
    ['', []]
  ])('%s', (list, families) => {
    expect(familiesOf(list)).toEqual(families);
  });
});

describe('narrowFontList', () => {
  const installed = new Set(['noto sans', 'fira code', 'a, b', 'system-ui']);
  it.each([
    // Missing families go, generic ones and installed ones (in any case) stay, in their order.
    [`'Noto Sans', 'Inter', system-ui, sans-serif`, '"Noto Sans", system-ui, sans-serif'],
    [`'Inter', SYSTEM-UI, sans-serif`, 'SYSTEM-UI, sans-serif'],
    // system-ui only where the shell lists it.
    [`'Noto Sans', system-ui, sans-serif`, '"Noto Sans", sans-serif', new Set(['noto sans'])],
    [`'Hack', 'JetBrains Mono', 'FIRA CODE', monospace`, '"FIRA CODE", monospace'],
    [`'Hack', monospace`, 'monospace'],
    [`"A, B", 'Q"uote', serif`, '"A, B", serif'],
    // Nothing missing, or nothing left: the list stays as it is.
    [`'Noto Sans', sans-serif`, null],
    [`'Hack', 'Inter'`, null]
  ])('%s', (list, narrowed, here: Set<string> = installed) => {
    expect(narrowFontList(list, here)).toBe(narrowed);
  });
});

describe('narrowFontLists', () => {
  afterEach(() => document.documentElement.removeAttribute('style'));

  it('sets each narrowed list on the root', () => {
    narrowFontLists(document.documentElement, ['inter']);
    const root = document.documentElement.style;
    expect(root.getPropertyValue('--font-sans')).toBe('"Inter", sans-serif');
    expect(root.getPropertyValue('--font-mono')).toBe('monospace');
  });

  it('leaves a list with nothing missing to the style sheet, and everything without the shell’s list', () => {
    narrowFontLists(document.documentElement, ['hack', 'jetbrains mono', 'fira code']);
    expect(document.documentElement.style.getPropertyValue('--font-mono')).toBe('');
    expect(document.documentElement.style.getPropertyValue('--font-sans')).toBe('sans-serif');
    document.documentElement.removeAttribute('style');
    narrowFontLists(document.documentElement, undefined);
    expect(document.documentElement.getAttribute('style')).toBeNull();
  });

  it('narrows the lists the style sheet declares', () => {
    for (const [name, list] of Object.entries(FONT_LISTS)) expect(sheet).toContain(`${name}: ${list};`);
  });
});
