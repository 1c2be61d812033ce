// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { modal } from './modal';

const tab = (shift = false) => {
  const e = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(e);
  return e.defaultPrevented;
};
const name = () => (document.activeElement as HTMLElement | null)?.dataset.name ?? document.activeElement?.tagName;

// The page behind: a control that opens the dialog, and one beside it.
function page() {
  const root = document.body.appendChild(document.createElement('div'));
  root.innerHTML = '<button data-name="öffnen"></button><button data-name="löschen"></button>';
  const opener = root.querySelector<HTMLElement>('[data-name=öffnen]')!;
  opener.focus();
  return { root, opener };
}
// A dialog as the components write it: a close button in its head, then its fields.
function dialog(
  fields = '<select data-name="typ"></select><input data-name="wert" /><button data-name="speichern"></button>'
) {
  const node = document.createElement('div');
  node.innerHTML = `<button data-name="schliessen"></button>${fields}`;
  document.body.querySelector('div')!.appendChild(node);
  return node;
}

afterEach(() => document.body.replaceChildren());

describe('a dialog over the whole window', () => {
  it('takes the focus on its first field, else on its first control', () => {
    page();
    const withFields = modal(dialog(), () => {});
    expect(name()).toBe('typ');
    const plain = modal(dialog(''), () => {});
    expect(name()).toBe('schliessen');
    plain.destroy?.();
    withFields.destroy?.();
  });

  it('keeps Tab and Shift+Tab among its own controls, round at both ends', () => {
    page();
    const shown = modal(dialog(), () => {});
    (document.querySelector('[data-name=speichern]') as HTMLElement).focus();
    expect([tab(), name()]).toEqual([true, 'schliessen']);
    expect([tab(true), name()]).toEqual([true, 'speichern']);
    // Away from the ends the browser moves the focus, to the same next control.
    (document.querySelector('[data-name=typ]') as HTMLElement).focus();
    expect(tab()).toBe(false);
    // With the focus on the page body (a click on the backdrop), Tab goes into the dialog.
    (document.activeElement as HTMLElement).blur();
    expect([tab(), name()]).toEqual([true, 'schliessen']);
    shown.destroy?.();
  });

  it('makes everything behind it inert while shown, the one in front only live', async () => {
    const { root, opener } = page();
    const back = dialog();
    const backShown = modal(back, () => {});
    expect([root.hasAttribute('inert'), back.parentElement, back.hasAttribute('inert')]).toEqual([
      true,
      document.body,
      false
    ]);
    const front = dialog('<input data-name="vorne" />');
    const frontShown = modal(front, () => {});
    expect([root.hasAttribute('inert'), back.hasAttribute('inert'), front.hasAttribute('inert')]).toEqual([
      true,
      true,
      false
    ]);
    frontShown.destroy?.();
    expect([back.hasAttribute('inert'), back.isConnected, front.isConnected]).toEqual([false, true, false]);
    backShown.destroy?.();
    expect(root.hasAttribute('inert')).toBe(false);
    // Closed, the focus is back on the opener, which is live again.
    await new Promise<void>((r) => queueMicrotask(r));
    expect(document.activeElement).toBe(opener);
  });

  it('closes on Escape', () => {
    page();
    let closed = 0;
    const shown = modal(dialog(), () => closed++);
    document.activeElement!.dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })
    );
    shown.destroy?.();
    expect(closed).toBe(1);
  });
});
