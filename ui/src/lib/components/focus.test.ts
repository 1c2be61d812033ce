// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { choosesRow, keepFocus } from './focus';

const name = () => (document.activeElement as HTMLElement | null)?.dataset.name ?? document.activeElement?.tagName;

// A list of rows, each a row that acts as a button with a delete button in it, and a control
// after the list.
function list(rows: string[]) {
  const region = document.body.appendChild(document.createElement('div'));
  region.innerHTML =
    rows
      .map((r) => `<div class="row" tabindex="0" data-name="${r}"><button data-name="${r}-x"></button></div>`)
      .join('') + '<button data-name="neu"></button>';
  return region;
}
const at = (n: string) => document.querySelector<HTMLElement>(`[data-name="${n}"]`)!;

afterEach(() => document.body.replaceChildren());

describe('the focus when what had it goes away', () => {
  it.each<[string, string[], string, string, string]>([
    // name, rows, focused, removed, where the focus ends
    ['a deleted row hands it to the row now in its place', ['a', 'b', 'c'], 'a-x', 'a', 'b'],
    ['the last row to the one above', ['a', 'b', 'c'], 'c-x', 'c', 'b'],
    ['the only row to the fallback', ['a'], 'a', 'a', 'fallback'],
    ['a control outside the rows to the control now in its place', ['a'], 'neu', 'neu', 'a-x']
  ])('%s', async (_n, rows, focused, removed, ends) => {
    const region = list(rows);
    const fallback = document.body.appendChild(document.createElement('button'));
    fallback.dataset.name = 'fallback';
    const kept = keepFocus(region, { items: '.row', fallback: () => fallback });
    at(focused).focus();
    at(removed).remove();
    await vi.waitFor(() => expect(name()).toBe(ends));
    kept.destroy?.();
  });

  it('a region with no control left takes it itself', async () => {
    const region = list([]);
    const kept = keepFocus(region);
    at('neu').focus();
    at('neu').replaceWith(document.createTextNode('erledigt'));
    await vi.waitFor(() => expect(document.activeElement).toBe(region));
    kept.destroy?.();
  });

  // The browser takes the focus from a control it disables (jsdom does not: blurred by hand). It
  // comes back once enabled, whether the region saw the control disabled or the answer was faster.
  it.each<[string, () => Promise<unknown>]>([
    ['a control disabled while it works gets it back once enabled', () => new Promise((r) => setTimeout(r))],
    ['a control enabled again before the region looks gets it back too', () => Promise.resolve()]
  ])('%s', async (_n, pause) => {
    const region = list(['a']);
    const kept = keepFocus(region);
    const button = at('a-x') as HTMLButtonElement;
    button.focus();
    button.blur();
    button.disabled = true;
    await pause();
    button.disabled = false;
    await vi.waitFor(() => expect(document.activeElement).toBe(button));
    kept.destroy?.();
  });

  it('a focus the user put aside stays there', async () => {
    const region = list(['a', 'b']);
    const kept = keepFocus(region, { items: '.row' });
    at('a').focus();
    at('a').blur();
    region.append(document.createElement('span')); // the region changes afterwards
    await new Promise((r) => setTimeout(r));
    expect(document.activeElement).toBe(document.body);
    kept.destroy?.();
  });

  it('Enter and Space on a row choose it; on a control inside it they do not', () => {
    const region = list(['a']);
    const press = (target: HTMLElement, key: string) => {
      let chose = false;
      const onKey = (e: KeyboardEvent) => (chose = choosesRow(e));
      at('a').addEventListener('keydown', onKey);
      target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      at('a').removeEventListener('keydown', onKey);
      return chose;
    };
    expect([press(at('a'), 'Enter'), press(at('a'), ' '), press(at('a'), 'x'), press(at('a-x'), ' ')]).toEqual([
      true,
      true,
      false,
      false
    ]);
    region.remove();
  });
});
