// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { familiesOf, narrowFontList, narrowFontLists } from './fonts';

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
  const installed = new Set(['noto sans', 'fira code', 'a, b']);
  it.each([
    // Missing families go, generic ones and installed ones (in any case) stay, in their order.
    [`'Noto Sans', 'Inter', system-ui, sans-serif`, '"Noto Sans", system-ui, sans-serif'],
    [`'Hack', 'JetBrains Mono', 'FIRA CODE', monospace`, '"FIRA CODE", monospace'],
    [`'Hack', monospace`, 'monospace'],
    [`"A, B", 'Q"uote', serif`, '"A, B", serif'],
    // Nothing missing, or nothing left: the list stays as it is.
    [`'Noto Sans', sans-serif`, null],
    [`'Hack', 'Inter'`, null]
  ])('%s', (list, narrowed) => {
    expect(narrowFontList(list, installed)).toBe(narrowed);
  });
});

describe('narrowFontLists', () => {
  afterEach(() => {
    document.documentElement.removeAttribute('style');
    document.head.innerHTML = '';
  });
  const style = () => {
    const sheet = document.createElement('style');
    sheet.textContent = `:root { --font-sans: 'Noto Sans', 'Inter', system-ui, sans-serif; --font-mono: 'Hack', monospace; }`;
    document.head.append(sheet);
  };

  it('sets each narrowed list on the root, over the style sheet', () => {
    style();
    narrowFontLists(document.documentElement, ['inter']);
    const root = document.documentElement.style;
    expect(root.getPropertyValue('--font-sans')).toBe('"Inter", system-ui, sans-serif');
    expect(root.getPropertyValue('--font-mono')).toBe('monospace');
  });

  it('narrows once a style sheet still on its way has come', () => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    document.head.append(link);
    narrowFontLists(document.documentElement, ['inter']);
    expect(document.documentElement.getAttribute('style')).toBeNull();
    style();
    link.dispatchEvent(new Event('load'));
    expect(document.documentElement.style.getPropertyValue('--font-mono')).toBe('monospace');
  });

  it('changes nothing without the shell’s list of fonts', () => {
    style();
    narrowFontLists(document.documentElement, undefined);
    expect(document.documentElement.getAttribute('style')).toBeNull();
  });
});
