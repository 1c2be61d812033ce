// Where the keyboard goes when what had it disappears. A control removed from the page (a row
// deleted, a retry button gone once its list loads, a button that turns into text) or disabled
// while it works would leave the focus on the page body, and the next Tab would start from the
// top. Inside a region kept this way, the focus goes to what now stands in that place instead.
import type { ActionReturn } from 'svelte/action';

const TABBABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type=hidden])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'summary',
  '[tabindex]'
].join(',');

function shown(el: HTMLElement): boolean {
  // checkVisibility is missing where no layout runs (the component tests); everything counts there.
  return el.checkVisibility?.({ visibilityProperty: true }) ?? true;
}

/** The controls under `root` that Tab stops at, in document order. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.closest('[inert]') && shown(el)
  );
}

function focusable(el: HTMLElement): boolean {
  return el.isConnected && !(el as HTMLButtonElement).disabled && !el.closest('[inert]') && shown(el);
}

// A focus moved here is shown as one the keyboard moved: the page body the lost control left it
// on in between has no focus ring to carry over. (Not yet in TypeScript's DOM types.)
const visibly: FocusOptions & { focusVisible?: boolean } = { focusVisible: true };

function lost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body;
}

export interface KeepFocus {
  /** The region's items (its rows): a lost focus goes to the item now at the lost one's place. */
  items?: string;
  /** Where the focus from an item goes when no item is left. */
  fallback?: () => HTMLElement | null | undefined;
}

// Every kept region, to find the innermost one of a focused element.
const regions = new WeakSet<HTMLElement>();

/**
 * Keeps the focus in `node` when the focused control in it disappears. From an item it goes to the
 * item now at that place (the next one, or the last), or to `fallback` once none is left; from
 * anything else to the control now at its place among the region's stops; with none, to the
 * region itself. A control disabled while it works gets the focus back once it is enabled again.
 */
export function keepFocus(node: HTMLElement, options: KeepFocus = {}): ActionReturn<KeepFocus> {
  let opts = options;
  let last: HTMLElement | null = null;
  let stop = -1; // its place among the region's stops
  let item = -1; // its item's place among the items, -1 when it is in none
  let waiting = false; // it was disabled with the focus on it
  let pending = 0;
  regions.add(node);

  const items = () => (opts.items ? [...node.querySelectorAll<HTMLElement>(opts.items)] : []);

  function onFocusIn(e: FocusEvent) {
    const target = e.target as HTMLElement;
    let region: HTMLElement | null = target;
    while (region && !regions.has(region)) region = region.parentElement;
    if (region !== node) return;
    last = target;
    waiting = false;
    stop = tabbables(node).indexOf(target);
    const own = opts.items ? target.closest<HTMLElement>(opts.items) : null;
    item = own ? items().indexOf(own) : -1;
  }

  // After the page's own handlers (a form closing gives the focus back to its opener first).
  const later = () => {
    if (last && !pending) pending = window.setTimeout(check);
  };

  function check() {
    pending = 0;
    if (!last) return;
    if (!lost()) {
      waiting = false;
      if (!node.contains(document.activeElement)) last = null;
      return;
    }
    if (last.isConnected) {
      // Disabled while it works: back to it once it is enabled again. Otherwise the user put the
      // focus aside (a click on no control).
      if ((last as HTMLButtonElement).disabled) waiting = true;
      else if (waiting && focusable(last)) last.focus(visibly);
      else last = null;
      return;
    }
    const rows = item >= 0 ? items() : [];
    const row = rows.length ? rows[Math.min(item, rows.length - 1)] : null;
    const stops = tabbables(node);
    const into =
      (row && (row.tabIndex >= 0 ? row : tabbables(row)[0])) ||
      (item >= 0 && opts.fallback?.()) ||
      (stops.length ? stops[Math.min(Math.max(stop, 0), stops.length - 1)] : null);
    if (into) into.focus(visibly);
    else {
      if (!node.hasAttribute('tabindex')) node.tabIndex = -1;
      node.focus(visibly);
    }
  }

  // A switch may be disabled and enabled again before the check runs: the records still tell.
  const observer = new MutationObserver((records) => {
    if (records.some((r) => r.target === last && r.attributeName === 'disabled')) waiting = true;
    later();
  });
  observer.observe(node, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
  const onFocusOut = (e: FocusEvent) => {
    if (e.target === last && !e.relatedTarget) later();
  };
  node.addEventListener('focusin', onFocusIn);
  node.addEventListener('focusout', onFocusOut);
  return {
    update(next) {
      opts = next;
    },
    destroy() {
      observer.disconnect();
      window.clearTimeout(pending);
      node.removeEventListener('focusin', onFocusIn);
      node.removeEventListener('focusout', onFocusOut);
      regions.delete(node);
    }
  };
}

/**
 * The element takes the focus as it is shown, wherever the focus was: once the update that shows
 * it is done, so that a form around it has seen its opener first.
 */
export function takeFocus(node: HTMLElement) {
  queueMicrotask(() => node.isConnected && node.focus());
}

/** Enter or Space on a row that acts as a button (not on a control inside it) chooses it. */
export function choosesRow(e: KeyboardEvent): boolean {
  if ((e.key !== 'Enter' && e.key !== ' ') || e.target !== e.currentTarget) return false;
  e.preventDefault(); // Space would scroll the list
  return true;
}
