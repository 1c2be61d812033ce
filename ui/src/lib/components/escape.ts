// Escape belongs to the dialog or popup in front: it closes that one and nothing else. Only an
// Escape that none of them took reaches the root layout, which then stops a running answer.
// A dialog takes the key wherever the focus is (the window is listened to in the capture phase,
// before any other handler of the key); a popup or an inline form takes it when the key is
// pressed inside it. The key is taken for good: its default is prevented and it goes no further.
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

function onWindowKey(e: KeyboardEvent) {
  const front = dialogs[dialogs.length - 1];
  if (front && take(e)) front.close();
}

/** A dialog, while shown: Escape anywhere in the window calls `close`. */
export function closeOnEscape(_node: HTMLElement, close: Close): ActionReturn<Close> {
  const entry = { close };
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
    }
  };
}

/**
 * A popup or an inline form, while shown: Escape pressed inside it calls `close` (null while it
 * is closed, when the element stays).
 */
export function closeOnEscapeInside(node: HTMLElement, close: Close | null): ActionReturn<Close | null> {
  let current = close;
  const onKey = (e: KeyboardEvent) => {
    if (current && take(e)) current();
  };
  node.addEventListener('keydown', onKey);
  return {
    update(next) {
      current = next;
    },
    destroy() {
      node.removeEventListener('keydown', onKey);
    }
  };
}
