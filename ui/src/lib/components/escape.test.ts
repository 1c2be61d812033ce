// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { closeOnEscape, closeOnEscapeInside } from './escape';

// What reaches the root layout's handler: an Escape no dialog took.
let reachedRoot: number;
const rootHandler = (e: KeyboardEvent) => {
  if (e.key === 'Escape' && !e.defaultPrevented) reachedRoot++;
};
const escapeOn = (target: EventTarget, key = 'Escape') =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
const element = () => document.body.appendChild(document.createElement('div'));

beforeEach(() => {
  reachedRoot = 0;
  window.addEventListener('keydown', rootHandler);
});
afterEach(() => {
  window.removeEventListener('keydown', rootHandler);
  document.body.replaceChildren();
});

describe('Escape and the dialogs', () => {
  it('closes the dialog in front only, wherever the focus is; the root sees it once none is open', () => {
    const closed: string[] = [];
    const back = closeOnEscape(element(), () => closed.push('hinten'));
    const front = closeOnEscape(element(), () => closed.push('vorne'));
    const input = element().appendChild(document.createElement('input'));
    escapeOn(input);
    expect([closed, reachedRoot]).toEqual([['vorne'], 0]);
    front.destroy?.();
    escapeOn(document.body);
    expect([closed, reachedRoot]).toEqual([['vorne', 'hinten'], 0]);
    back.destroy?.();
    escapeOn(input);
    escapeOn(input, 'Enter');
    expect([closed, reachedRoot]).toEqual([['vorne', 'hinten'], 1]);
  });

  it('a dialog takes the key before handlers of the element in focus', () => {
    const field = element().appendChild(document.createElement('input'));
    let fieldSaw = 0;
    field.addEventListener('keydown', () => fieldSaw++);
    let closed = 0;
    const dialog = closeOnEscape(element(), () => closed++);
    escapeOn(field);
    dialog.destroy?.();
    expect([closed, fieldSaw, reachedRoot]).toEqual([1, 0, 0]);
  });

  it.each<[string, boolean, boolean, number, number]>([
    ['inside an open popup: closes it', true, true, 1, 0],
    ['outside an open popup: stops as ever', true, false, 0, 1],
    ['inside it while it is closed', false, true, 0, 1]
  ])('a popup, Escape %s', (_n, open, inside, closed, root) => {
    const popup = element();
    const field = popup.appendChild(document.createElement('input'));
    let count = 0;
    const action = closeOnEscapeInside(popup, open ? () => count++ : null);
    escapeOn(inside ? field : document.body);
    action.destroy?.();
    expect([count, reachedRoot]).toEqual([closed, root]);
  });
});

describe('the focus after a dialog or form closes', () => {
  const button = (text: string) => {
    const b = element().appendChild(document.createElement('button'));
    b.textContent = text;
    return b;
  };
  const settled = () => new Promise<void>((r) => queueMicrotask(r));

  // Each row: the kind, whether the user put the focus elsewhere before it closed, whether the
  // opener is still there, and where the focus ends.
  it.each<[string, 'dialog' | 'form', boolean, boolean, string]>([
    ['a dialog goes back to its opener', 'dialog', false, true, 'öffnen'],
    ['a form goes back to its opener', 'form', false, true, 'öffnen'],
    ['a control chosen meanwhile keeps it', 'dialog', true, true, 'anderswo'],
    ['a form: a control chosen meanwhile keeps it', 'form', true, true, 'anderswo'],
    ['an opener that is gone takes nothing', 'dialog', false, false, 'BODY']
  ])('%s', async (_n, kind, elsewhere, openerStays, ends) => {
    const opener = button('öffnen');
    const other = button('anderswo');
    opener.focus();
    const box = element();
    const field = box.appendChild(document.createElement('input'));
    const action = kind === 'dialog' ? closeOnEscape(box, () => {}) : closeOnEscapeInside(box, () => {});
    field.focus();
    if (elsewhere) other.focus();
    if (!openerStays) opener.remove();
    box.remove();
    action.destroy?.();
    await settled();
    const active = document.activeElement as HTMLElement;
    expect(active.tagName === 'BODY' ? 'BODY' : active.textContent).toBe(ends);
  });

  it('a popup of an element that stays goes back to its toggle inside it', async () => {
    const bar = element();
    const toggle = bar.appendChild(document.createElement('button'));
    const action = closeOnEscapeInside(bar, null);
    toggle.focus();
    action.update?.(() => {});
    const item = bar.appendChild(document.createElement('button'));
    item.focus();
    item.remove();
    action.update?.(null);
    await settled();
    expect(document.activeElement).toBe(toggle);
    action.destroy?.();
  });
});
