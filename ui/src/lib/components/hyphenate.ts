// Names and titles in narrow panes wrap with hyphens. The browser's own hyphenation (`hyphens:
// auto`) made the web process load its German dictionary on the main thread at the first layout
// (seconds in which the window stayed empty), and that dictionary breaks one letter late after
// each umlaut ("geänd-ert"). Instead the page puts soft hyphens into the texts it shows in view,
// from German patterns it loads once the page's start is over; until then, and where the
// patterns cannot be had, a text is shown as it is.
import type { ActionReturn } from 'svelte/action';
import { startOver } from '$lib/stores/startup';
import { ignoreFailure } from '$lib/utils/ignore';

export type Hyphenator = (text: string) => string;

/** A hyphenator for German text: soft hyphens at the break points of every word of five letters or more. */
export async function loadGermanHyphenator(): Promise<Hyphenator> {
  const [{ default: createHyphenator }, { default: patterns }] = await Promise.all([
    import('hyphen'),
    import('hyphen/patterns/de-1996')
  ]);
  // Plain text: "<" in a title is a character, not the start of a tag.
  return createHyphenator(patterns, { html: false }) as Hyphenator;
}

let hyphenator: Hyphenator | null = null;
let loading: Promise<void> | null = null;
const waiting = new Set<HTMLElement>();
const texts = new WeakMap<HTMLElement, string>();
let observer: IntersectionObserver | null = null;

function show(node: HTMLElement): void {
  const text = texts.get(node) ?? '';
  node.textContent = hyphenator ? hyphenator(text) : text;
}

// Only texts in view (or about to come into view) are hyphenated: a list of thousands of
// sessions costs no more than the rows on screen.
function watch(node: HTMLElement): void {
  if (typeof IntersectionObserver === 'undefined') return; // a page without it shows texts as they are
  observer ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        const node = entry.target as HTMLElement;
        observer?.unobserve(node);
        if (hyphenator) show(node);
        else waiting.add(node);
      }
    },
    { rootMargin: '200px' }
  );
  observer.observe(node);
  // The patterns (some hundred kilobytes of script) are fetched once the start is over: before,
  // they would hold up the first frame with the conversation.
  loading ??= startOver()
    .then(loadGermanHyphenator)
    .then((h) => {
      hyphenator = h;
      for (const n of waiting) if (n.isConnected) show(n);
      waiting.clear();
    })
    .catch((e) => ignoreFailure('Keine Silbentrennung, Texte ohne Trennstellen gezeigt:', e));
}

/** Shows `text` in the element, with soft hyphens once it is in view. The element has no other content. */
export function hyphenate(node: HTMLElement, text: string): ActionReturn<string> {
  const set = (value: string) => {
    texts.set(node, value);
    node.textContent = value;
    waiting.delete(node);
    watch(node);
  };
  set(text);
  return {
    update: set,
    destroy() {
      waiting.delete(node);
      observer?.unobserve(node);
    }
  };
}
