// The page's font lists (app.css) name families first that many machines lack. For each missing
// family WebKit asks fontconfig again at every size and weight it lays out, and finds nothing:
// on a machine without them about 100 ms of the start. Narrowed to the families installed here,
// the lists draw with the same fonts, without the misses.

/** The custom properties that hold font lists. */
const FONT_LISTS = ['--font-sans', '--font-mono'] as const;

// CSS's generic families never miss: they always stay.
const GENERIC = new Set([
  'serif',
  'sans-serif',
  'monospace',
  'cursive',
  'fantasy',
  'math',
  'emoji',
  'fangsong',
  'system-ui',
  'ui-serif',
  'ui-sans-serif',
  'ui-monospace',
  'ui-rounded'
]);

/** The families of a CSS font list, each as written without its quotes. */
export function familiesOf(list: string): string[] {
  const out: string[] = [];
  let current = '';
  let quote: string | null = null;
  const push = () => {
    const name = current.trim().replace(/\s+/g, ' ');
    if (name) out.push(name);
    current = '';
  };
  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    if (c === '\\' && i + 1 < list.length) current += list[++i];
    else if (quote) {
      if (c === quote) quote = null;
      else current += c;
    } else if (c === '"' || c === "'") quote = c;
    else if (c === ',') push();
    else current += c;
  }
  push();
  return out;
}

const key = (family: string) => family.toLowerCase();
const quoted = (family: string) => (GENERIC.has(key(family)) ? family : `"${family.replace(/["\\]/g, '\\$&')}"`);

/**
 * `list` without the families `installed` (lower case) lacks; null when nothing is missing, or
 * when nothing would be left.
 */
export function narrowFontList(list: string, installed: ReadonlySet<string>): string | null {
  const families = familiesOf(list);
  const kept = families.filter((f) => GENERIC.has(key(f)) || installed.has(key(f)));
  if (kept.length === families.length || kept.length === 0) return null;
  return kept.map(quoted).join(', ');
}

/**
 * Narrows every font list of the page's style (read from `root`) to the installed families, on
 * `root` itself, before anything is laid out. Without the shell's list of fonts nothing changes.
 */
export function narrowFontLists(root: HTMLElement, installed: readonly string[] | undefined): void {
  if (!installed) return;
  const have = new Set(installed);
  const narrow = () => {
    const style = getComputedStyle(root);
    let complete = true;
    for (const name of FONT_LISTS) {
      const list = style.getPropertyValue(name);
      if (!list.trim()) complete = false;
      const narrowed = narrowFontList(list, have);
      if (narrowed !== null) root.style.setProperty(name, narrowed);
    }
    return complete;
  };
  if (narrow()) return;
  // The page's code does not wait for its style sheets: once one arrives, again (nothing is laid
  // out before them).
  for (const link of document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]'))
    if (!link.sheet) link.addEventListener('load', narrow, { once: true });
}
