// Escape belongs to the dialog or popup in front: it closes that one and nothing else. Only an
// Escape that none of them took reaches the root layout, which then stops a running answer.
// A dialog takes the key wherever the focus is (the window is listened to in the capture phase,
// before any other handler of the key); a popup or an inline form takes it when the key is
// pressed inside it. The key is taken for good: its default is prevented and it goes no further.
//
// Closing a dialog or form (by Escape or otherwise) gives the focus back to the control that had
// it when it opened, so a keyboard user goes on from there instead of from the top of the page.
import type { ActionReturn } from 'svelte/action';

type Close = () => void;

// The open dialogs, the newest (in front) last.
const dialogs: Array<{ close: Close }> = [];

function take(e: KeyboardEvent): boolean {
  if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing) return false;
  e.preventDefault();
  e.stopPropagation();
  return true;
}

// The control in focus as a dialog or form opens; for one made with its element, not a control
// inside it (which it may have focused itself).
function focused(inside: HTMLElement | null = null): HTMLElement | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || active === document.body) return null;
  return inside?.contains(active) ? null : active;
}

// Once the closing update has removed what was shown: back to `opener`, unless the user has put
// the focus somewhere else meanwhile.
function focusBackLater(node: HTMLElement, opener: HTMLElement | null) {
  if (!opener) return;
  queueMicrotask(() => {
    const active = document.activeElement;
    const lost = !active || active === document.body || node.contains(active);
    if (lost && opener.isConnected) opener.focus();
  });
}

function onWindowKey(e: KeyboardEvent) {
  const front = dialogs[dialogs.length - 1];
  if (front && take(e)) front.close();
}

/** A dialog, while shown: Escape anywhere in the window calls `close`. */
export function closeOnEscape(node: HTMLElement, close: Close): ActionReturn<Close> {
  const entry = { close };
  const opener = focused(node);
  dialogs.push(entry);
  if (dialogs.length === 1) window.addEventListener('keydown', onWindowKey, true);
  return {
    update(next) {
      entry.close = next;
    },
    destroy() {
      const i = dialogs.indexOf(entry);
      if (i >= 0) dialogs.splice(i, 1);
      if (dialogs.length === 0) window.removeEventListener('keydown', onWindowKey, true);
      focusBackLater(node, opener);
    }
  };
}

/**
 * A popup or an inline form, while shown: Escape pressed inside it calls `close` (null while it
 * is closed, when the element stays).
 */
export function closeOnEscapeInside(node: HTMLElement, close: Close | null): ActionReturn<Close | null> {
  let current = close;
  let opener = current ? focused(node) : null;
  const onKey = (e: KeyboardEvent) => {
    if (current && take(e)) current();
  };
  node.addEventListener('keydown', onKey);
  return {
    // An element that stays while its popup opens and closes: its own toggle may be the opener.
    update(next) {
      if (next && !current) opener = focused();
      if (!next && current) focusBackLater(node, opener);
      current = next;
    },
    destroy() {
      node.removeEventListener('keydown', onKey);
      if (current) focusBackLater(node, opener);
    }
  };
}
