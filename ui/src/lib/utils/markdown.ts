// Claude's answers as HTML: the thinking preamble folded into a box, Markdown through marked with
// the chat's own code blocks, then DOMPurify, because an answer is untrusted text. Formulas stay
// text; mermaid blocks become placeholders for a diagram view only where asked (`mermaid`).
import { Lexer, Marked, type Token, type Tokens } from 'marked';
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { ignoreFailure } from '$lib/utils/ignore';

export interface RenderOptions {
  /** Turn mermaid blocks into placeholders (with their source) for a diagram view to draw. */
  mermaid?: boolean;
}

const escapeHtml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const escapeAttr = (s: string) => escapeHtml(s).replace(/"/g, '&quot;');

// ---- thinking preamble -------------------------------------------------------------------

const THINKING_INLINE = /<div\b[^>]*\bclass\s*=\s*["'][^"']*\bthinking-inline\b/i;
const THINKING_DETAILS = /<details\b[^>]*\bclass\s*=\s*["'][^"']*\bthinking-block\b[^"']*["'][^>]*>/i;
const THINKING_DETAILS_ALL =
  /<details\b[^>]*\bclass\s*=\s*["'][^"']*\bthinking-block\b[^"']*["'][^>]*>[^\n]*?<div\b[^>]*\bclass\s*=\s*["'][^"']*\bthinking-content\b[^"']*["'][^>]*>([\s\S]*?)<\/div>\s*<\/details>/gi;
const OPENING =
  /^(?:Lass mich|Let me|Ich (?:schaue|prüfe|analysiere|untersuche|überleg|werde)|OK,? (?:lass|ich)|Gut,? (?:lass|ich)|Hmm|Also(?: |, )|Zunächst|Zuerst|Schauen wir|Jetzt (?:schaue|prüfe|check))/;
const CLOSING = /^(?:# |## |### |\*\*|Die |Das |Hier |Zusammen|Fertig|Erledigt|Done|✅|---)/;
const MIN_PREAMBLE_LINES = 5;

/** The thinking box; its line breaks are written as character references so that it stays one HTML block. */
function thinkingBox(inner: string): string {
  return (
    '<div class="thinking-inline"><span class="thinking-label">💭</span><span class="thinking-text">' +
    inner.replace(/\r?\n/g, '&#10;') +
    '</span></div>'
  );
}

/** Moves a lengthy "let me look …" preamble at the start of an answer into a thinking box. */
export function foldThinking(text: string): string {
  if (THINKING_INLINE.test(text)) return text;
  if (THINKING_DETAILS.test(text)) return text.replace(THINKING_DETAILS_ALL, (_m, inner: string) => thinkingBox(inner));
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    if (!OPENING.test(lines[i])) continue;
    let end = -1;
    for (let j = i + 1; j + 1 < lines.length; j++)
      if (lines[j].trim() === '' && CLOSING.test(lines[j + 1])) {
        end = j;
        break;
      }
    if (end < 0) continue;
    if (end - i < MIN_PREAMBLE_LINES) return text;
    const before = lines.slice(0, i).join('\n').trim();
    const preamble = lines.slice(i, end).join('\n').trim();
    const rest = lines.slice(end).join('\n').trim();
    return (before ? before + '\n\n' : '') + thinkingBox(escapeHtml(preamble)) + '\n\n' + rest;
  }
  return text;
}

// ---- marked's rules in this engine ---------------------------------------------------------

// marked lexes by matching its rules, each anchored with ^, against the rest of the text. The
// page's engine runs some of them in its regular-expression interpreter, which tries such a rule
// at every position of that rest before it fails: lexing grew with the square of the length
// (seconds for a long answer). Equivalent rules fix that: an anchored rule is made sticky (tried
// at the start only), and the setext-heading rules, slow even there, run only when an underline
// can be reached at all.

/** An anchored rule that is tried at the start of the text only, on every call. */
export class StartAnchored extends RegExp {
  exec(text: string): RegExpExecArray | null {
    this.lastIndex = 0;
    return super.exec(text);
  }
}

const BLANK_LINE = /\n[ \t]*\n/;
const UNDERLINE = /\n {0,3}(?:=+|-+)[ \t]*(?:\n|$)/;

/** A setext-heading rule: its heading text cannot cross a blank line, and an underline must follow. */
class SetextHeading extends StartAnchored {
  exec(text: string): RegExpExecArray | null {
    const blank = text.search(BLANK_LINE);
    if (!UNDERLINE.test(blank < 0 ? text : text.slice(0, blank + 1))) {
      this.lastIndex = 0;
      return null;
    }
    return super.exec(text);
  }
}

function fitRules(rules: Record<string, unknown>): void {
  for (const [name, rule] of Object.entries(rules)) {
    if (!(rule instanceof RegExp) || rule instanceof StartAnchored) continue;
    if (!rule.source.startsWith('^') || /[gmy]/.test(rule.flags)) continue;
    rules[name] = new (name.startsWith('lheading') ? SetextHeading : StartAnchored)(rule.source, rule.flags + 'y');
  }
}

for (const set of [Lexer.rules.block, Lexer.rules.inline])
  for (const rules of Object.values(set)) fitRules(rules as Record<string, unknown>);

// ---- marked --------------------------------------------------------------------------------

function codeBlock(text: string, lang: string): string {
  const l = escapeAttr(lang);
  return `<div class="code-block-wrapper" data-lang="${l}"><pre><code class="language-${l}">${escapeHtml(text)}</code></pre></div>\n`;
}

function makeMarked(opts: RenderOptions): Marked {
  const md = new Marked({ gfm: true, breaks: true });
  md.use({
    renderer: {
      code({ text, lang }: Tokens.Code) {
        const info = (lang ?? '').trim();
        if (opts.mermaid && info === 'mermaid')
          return `<div class="mermaid-block" data-mermaid="pending"><pre class="mermaid-source">${escapeHtml(text)}</pre></div>\n`;
        return codeBlock(text, info);
      }
    }
  });
  return md;
}

const markedCache = new Map<string, Marked>();
function markedFor(opts: RenderOptions): Marked {
  const key = `${!!opts.mermaid}`;
  let md = markedCache.get(key);
  if (!md) markedCache.set(key, (md = makeMarked(opts)));
  return md;
}

// ---- DOMPurify -------------------------------------------------------------------------------

// Elements that have no business in an answer: forms and their controls (a fake login field),
// style sheets (they would restyle the whole application), frames and plug-ins. Of `input`, only
// the boxes of task lists stay (see `isTaskBox`).
const FORBID_TAGS = [
  'form',
  'button',
  'select',
  'option',
  'optgroup',
  'textarea',
  'fieldset',
  'legend',
  'datalist',
  'output',
  'style',
  'iframe',
  'frame',
  'frameset',
  'object',
  'embed',
  'base',
  'meta',
  'link',
  'foreignobject'
];
const URL_ATTRS = new Set([
  'src',
  'href',
  'xlink:href',
  'action',
  'formaction',
  'poster',
  'srcset',
  'background',
  'data'
]);
const EXTERNAL_LINK = /^(?:https?:|mailto:|tel:)/i;
const IMAGE_DATA_URL = /^data:image\/[a-z0-9.+-]+[;,]/i;

let purifier: Purifier | null = null;

/** A task list's box ("- [x] erledigt"): a checkbox that starts a list item or its first paragraph. */
function isTaskBox(input: Element): boolean {
  if ((input.getAttribute('type') ?? '').toLowerCase() !== 'checkbox') return false;
  const holder = input.parentElement;
  if (!holder || holder.firstChild !== input) return false;
  if (holder.nodeName === 'LI') return true;
  const item = holder.parentElement;
  return holder.nodeName === 'P' && item?.nodeName === 'LI' && item.firstChild === holder;
}

/** Keeps a task box as a box that shows its state and nothing more: it cannot be changed or sent. */
function keepTaskBoxOnly(node: Element): void {
  if (node.nodeName !== 'INPUT') return;
  if (!isTaskBox(node)) {
    node.remove();
    return;
  }
  const checked = node.hasAttribute('checked');
  for (const name of node.getAttributeNames()) node.removeAttribute(name);
  node.setAttribute('type', 'checkbox');
  if (checked) node.setAttribute('checked', '');
  node.setAttribute('disabled', '');
}

function getPurifier(): Purifier {
  if (purifier) return purifier;
  const p = DOMPurify(window);
  p.addHook('uponSanitizeAttribute', (node, data) => {
    const name = data.attrName.toLowerCase();
    if (!URL_ATTRS.has(name)) return;
    // eslint-disable-next-line no-control-regex -- control characters are what it strips
    const value = data.attrValue.replace(/[\s\u0000-\u001f]+/g, '');
    // Data URLs only as the source of an image (dropped pictures); never as a link or frame.
    if (/^data:/i.test(value) && !(node.nodeName === 'IMG' && name === 'src' && IMAGE_DATA_URL.test(value)))
      data.keepAttr = false;
  });
  p.addHook('afterSanitizeAttributes', (node) => {
    const tag = node.nodeName.toLowerCase();
    if (tag !== 'a' && tag !== 'area') return;
    for (const attr of ['href', 'xlink:href']) {
      const href = (node.getAttribute(attr) ?? '').trim();
      if (!href) continue;
      if (EXTERNAL_LINK.test(href)) {
        // The shell opens links with target "_blank" in the desktop browser.
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer');
      } else if (!href.startsWith('#')) {
        // Any other address would take the application's own view away from it.
        node.removeAttribute(attr);
      }
    }
  });
  p.addHook('afterSanitizeAttributes', keepTaskBoxOnly);
  purifier = p;
  return p;
}

/** Sanitises HTML of an answer; only what the rendering needs survives. */
export function sanitizeHtml(html: string): string {
  return getPurifier().sanitize(html, { FORBID_TAGS }) as string;
}

// ---- rendering -----------------------------------------------------------------------------

/** Renders an answer (Markdown, possibly with HTML) as sanitised HTML. */
export function renderMarkdown(text: string, opts: RenderOptions = {}): string {
  const folded = foldThinking(text);
  let html: string;
  try {
    html = markedFor(opts).parse(folded, { async: false }) as string;
  } catch (e) {
    ignoreFailure('Markdown nicht lesbar, als Text gezeigt:', e);
    html = folded;
  }
  return sanitizeHtml(html);
}

/**
 * How long rendering one slice of Markdown may take, in ms. Drawing what a slice added costs the
 * page several times as long again (an unfolded answer's 15 ms slices make frames of about
 * 75-140 ms here); smaller slices only add frames, each with its own drawing. An answer being
 * streamed takes less per frame: its frames also run the deliveries of its text and the page's
 * calls, which would wait behind a long one.
 */
const STREAM_SLICE_MS = 10;
const UNFOLD_SLICE_MS = 15;
// Small enough for the slowest kind of Markdown (tables, code, lists) to fit the stream's budget;
// the slices grow from there as far as the budget allows.
const FIRST_SLICE_CHARS = 2_000;

export interface MarkdownBlock {
  /** Stable for the life of the stream: "b0", "b1", … */
  key: string;
  html: string;
}

/**
 * Renders a text that grows at its end (the answer being streamed) block by block: blocks that
 * can no longer change are rendered once and kept (the same objects), only the last block is
 * rendered again on each update. Use it with a keyed each so that finished blocks keep their
 * DOM. When the answer is complete, render it once more with `renderMarkdown` (link references
 * between blocks resolve only there).
 */
export class MarkdownStream {
  private doneSource = '';
  private done: MarkdownBlock[] = [];
  private lastHtml: MarkdownBlock | null = null;
  // For `updateSome`: the text last given and its folded form, how far it was rendered, and how
  // many characters more fit one call.
  private text = '';
  private folded = '';
  private shownTo = 0;
  private chars = FIRST_SLICE_CHARS;

  constructor(
    private readonly opts: RenderOptions = {},
    private readonly sliceMs = STREAM_SLICE_MS
  ) {}

  update(text: string): MarkdownBlock[] {
    return this.updateFolded(foldThinking(text.replace(/\r\n?/g, '\n')));
  }

  /**
   * `update` that renders only as much more of the text as takes about its slice budget, up to
   * a blank line: a text that grew faster than the page renders Markdown is caught up with over
   * several calls (`behind`), one per drawing, instead of in one long task.
   */
  updateSome(text: string): { blocks: MarkdownBlock[]; behind: boolean } {
    // Caught up with over several calls, the same text is folded once.
    if (text !== this.text) {
      this.text = text;
      this.folded = foldThinking(text.replace(/\r\n?/g, '\n'));
    }
    const folded = this.folded;
    const started = performance.now();
    if (!folded.startsWith(this.doneSource)) this.shownTo = 0;
    const blank = folded.indexOf('\n\n', Math.min(this.shownTo, folded.length) + this.chars);
    const end = blank < 0 ? folded.length : blank;
    const blocks = this.updateFolded(folded.slice(0, end));
    this.shownTo = end;
    const took = performance.now() - started;
    this.chars = Math.min(2 * this.chars, Math.max(1_000, Math.round((this.chars * this.sliceMs) / Math.max(took, 1))));
    return { blocks, behind: end < folded.length };
  }

  /** `update` for a text already folded (`foldThinking`) whose lines end in "\n" alone. */
  private updateFolded(folded: string): MarkdownBlock[] {
    if (!folded.startsWith(this.doneSource)) {
      this.doneSource = '';
      this.done = [];
    }
    const md = markedFor(this.opts);
    const tail = folded.slice(this.doneSource.length);
    let tokens: Token[];
    try {
      tokens = md.lexer(tail);
    } catch (e) {
      ignoreFailure('Markdown nicht lesbar, als Text gezeigt:', e);
      return this.withLast(sanitizeHtml(tail));
    }
    let last = tokens.length - 1;
    while (last >= 0 && tokens[last].type === 'space') last--;
    // The lexer must account for every character, or the kept blocks would not match the text.
    if (tokens.map((t) => t.raw).join('') === tail) {
      // The blocks finished since the last update are kept as one: a parse and a sanitising pass
      // cost much the same for one block as for many.
      const finished = tokens.slice(0, Math.max(last, 0));
      for (const t of finished) this.doneSource += t.raw;
      const html = finished.some((t) => t.type !== 'space') ? this.renderTokens(md, finished) : '';
      if (html) this.done.push({ key: `b${this.done.length}`, html });
      tokens = last >= 0 ? tokens.slice(last) : [];
    }
    return this.withLast(tokens.length ? this.renderTokens(md, tokens) : '');
  }

  /** The whole rendering as one HTML text. */
  html(text: string): string {
    return this.update(text)
      .map((b) => b.html)
      .join('');
  }

  private renderTokens(md: Marked, tokens: Token[]): string {
    try {
      return sanitizeHtml(md.parser(tokens) as string);
    } catch (e) {
      ignoreFailure('Markdown nicht lesbar, als Text gezeigt:', e);
      return sanitizeHtml(tokens.map((t) => t.raw).join(''));
    }
  }

  private withLast(html: string): MarkdownBlock[] {
    const key = `b${this.done.length}`;
    if (!this.lastHtml || this.lastHtml.key !== key || this.lastHtml.html !== html) this.lastHtml = { key, html };
    return html ? [...this.done, this.lastHtml] : [...this.done];
  }
}

/**
 * Renders a complete long text a slice at a time (`MarkdownStream.updateSome`), one slice per
 * frame, each in a task of its own right after the frame is drawn, so that the page draws and
 * answers between them (a whole 1 MB answer in one task froze it for seconds).
 * `show` gets the blocks rendered so far after every slice, the last time (`done`) all of them: the same
 * HTML as `renderMarkdown`, except that a link reference defined in a later slice than its use
 * stays text. The first slice runs at once; answers a function that stops the rest.
 */
export function renderInSlices(
  text: string,
  show: (blocks: MarkdownBlock[], done: boolean) => void,
  opts: RenderOptions = {}
): () => void {
  const stream = new MarkdownStream(opts, UNFOLD_SLICE_MS);
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const step = () => {
    const { blocks, behind } = stream.updateSome(text);
    show(blocks, !behind);
    if (behind) frame = requestAnimationFrame(() => (timer = setTimeout(step)));
  };
  step();
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
