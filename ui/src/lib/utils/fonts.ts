// The page's font lists (app.css) name families first that many machines lack. For each missing
// family WebKit asks fontconfig again at every size and weight it lays out, and finds nothing:
// on a machine without them about 100 ms of the start. Narrowed to the families installed here,
// the lists draw with the same fonts, without the misses. The bridge script narrows them as soon
// as the page's root element exists, so that no style is ever worked out with the long lists.

/** The style sheet's font lists (app.css declares the same on :root). */
export const FONT_LISTS = {
  '--font-mono': "'Hack', 'JetBrains Mono', 'Fira Code', monospace",
  '--font-sans': "'Noto Sans', 'Inter', system-ui, sans-serif"
} as const;

// CSS's generic family keywords (written without quotes).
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

// The generic families that never miss: they always stay. Not `system-ui`: WebKit draws it only
// with one of the families fontconfig names for it, and the shell lists it among the installed
// families when one of them is.
const ALWAYS_THERE = new Set([...GENERIC].filter((f) => f !== 'system-ui'));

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
  const kept = families.filter((f) => ALWAYS_THERE.has(key(f)) || installed.has(key(f)));
  if (kept.length === families.length || kept.length === 0) return null;
  return kept.map(quoted).join(', ');
}

/**
 * Sets each font list narrowed to the families `installed` (lower case) on `root`, over the style
 * sheet's; a list with nothing missing stays the sheet's. Without the shell's list of fonts
 * nothing changes.
 */
export function narrowFontLists(root: HTMLElement, installed: readonly string[] | undefined): void {
  if (!installed) return;
  const have = new Set(installed);
  for (const [name, list] of Object.entries(FONT_LISTS)) {
    const narrowed = narrowFontList(list, have);
    if (narrowed !== null) root.style.setProperty(name, narrowed);
  }
}
