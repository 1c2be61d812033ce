// A dialog over the whole window holds the keyboard while it is shown: it takes the focus (its
// first field, else its first control), Tab and Shift+Tab go round its own controls, and the page
// behind it is inert (neither keys nor the pointer reach it). Escape closes it and the focus goes
// back to its opener (escape.ts); it lives at the end of the body (portal.ts).
import type { ActionReturn } from 'svelte/action';
import { closeOnEscape } from './escape';
import { tabbables } from './focus';
import { portal } from './portal';

type Close = () => void;

// The shown dialogs, the newest (in front) last.
const shown: HTMLElement[] = [];

// Everything in the body but the dialog in front is inert; with none shown, nothing is.
function settle() {
  const front = shown[shown.length - 1];
  for (const child of document.body.children)
    if (child instanceof HTMLElement) child.toggleAttribute('inert', !!front && child !== front);
}

function first(node: HTMLElement): HTMLElement | undefined {
  const stops = tabbables(node);
  return stops.find((el) => el.matches('input, select, textarea')) ?? stops[0];
}

function onWindowKey(e: KeyboardEvent) {
  const front = shown[shown.length - 1];
  if (!front || e.key !== 'Tab' || e.defaultPrevented) return;
  const stops = tabbables(front);
  if (stops.length === 0) {
    e.preventDefault();
    return;
  }
  const at = stops.indexOf(document.activeElement as HTMLElement);
  const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at < 0 || at === stops.length - 1 ? 0 : at + 1;
  // Inside, away from its ends, the browser's own order is the same.
  if (at >= 0 && Math.abs(next - at) === 1) return;
  e.preventDefault();
  stops[next].focus();
}

/** A dialog over the whole window, while shown; `close` is what Escape calls. */
export function modal(node: HTMLElement, close: Close): ActionReturn<Close> {
  const escape = closeOnEscape(node, close);
  const moved = portal(node);
  shown.push(node);
  if (shown.length === 1) window.addEventListener('keydown', onWindowKey, true);
  settle();
  if (!node.contains(document.activeElement)) first(node)?.focus();
  return {
    update(next) {
      escape.update?.(next);
    },
    destroy() {
      shown.splice(shown.indexOf(node), 1);
      if (shown.length === 0) window.removeEventListener('keydown', onWindowKey, true);
      // The page is live again before the focus goes back to the opener.
      settle();
      moved.destroy?.();
      escape.destroy?.();
    }
  };
}
