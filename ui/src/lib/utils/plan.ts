// Plans in answers: an answer that reads like a plan is cut into slides for the presentation
// window (a title slide with a summary, then one slide per diagram, code block and section).
import { invoke } from '$lib/ipc';

export interface Slide {
  type: 'text' | 'mermaid' | 'code';
  title: string;
  content: string;
  language?: string;
}

const H1 = /^#[ \t]+(.*)$/m;
const H2_LINE = /^##[ \t]/;
const PLAN_WORDS =
  /(?<![\p{L}\p{N}_])(?:plan|phase|schritt|implementierung|architektur|zusammenfassung|dateien|reihenfolge|verifizierung)(?![\p{L}\p{N}_])/iu;
const FALLBACK_SUMMARY = 'Plan wird im Detail auf den folgenden Slides angezeigt.';

function lines(text: string): string[] {
  return text.split('\n');
}

function h2Headings(text: string): string[] {
  return lines(text)
    .filter((l) => H2_LINE.test(l))
    .map((l) => l.slice(2).trim());
}

/** Whether an answer reads like a plan. */
export function isPlan(text: string): boolean {
  if (text.length < 200) return false;
  if (/```mermaid/i.test(text)) return true;
  const headings = h2Headings(text).length;
  if (headings >= 3 && PLAN_WORDS.test(text)) return true;
  const numbered = lines(text).filter((l) => /^\d+\.[ \t]/.test(l)).length;
  return numbered >= 4 && headings >= 2;
}

/** Markdown made readable as plain slide text. */
export function plainText(text: string): string {
  return text
    .replace(/^[-*][ \t]+/gm, '• ')
    .replace(/\*\*([^*\n]+?)\*\*/g, '$1')
    .replace(/\*([^*\n]+?)\*/g, '$1')
    .replace(/`([^`\n]+)`/g, '$1')
    .replace(/^\|(?:[|:\- \t]*\|)?$/gm, '')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

/** Splits at each second-level heading; the text before the first one is `preamble`. */
function sections(text: string): { preamble: string; parts: Array<{ heading: string; body: string }> } {
  const all = lines(text);
  const preamble: string[] = [];
  const parts: Array<{ heading: string; body: string[] }> = [];
  for (const line of all) {
    if (H2_LINE.test(line)) parts.push({ heading: line.slice(2).trim(), body: [] });
    else if (parts.length) parts[parts.length - 1].body.push(line);
    else preamble.push(line);
  }
  return { preamble: preamble.join('\n'), parts: parts.map((p) => ({ heading: p.heading, body: p.body.join('\n') })) };
}

/** The title slide's text: the preamble, else the list of sections. */
export function planSummary(text: string): string {
  const { preamble } = sections(text);
  let summary = preamble.replace(H1, '').trim();
  if (summary.length < 20)
    summary = h2Headings(text)
      .map((h, i) => `${i + 1}. ${h}`)
      .join('\n');
  if (summary.length > 500) summary = summary.slice(0, 497) + '...';
  return summary || FALLBACK_SUMMARY;
}

export function buildSlides(text: string): Slide[] {
  const title = H1.exec(text)?.[1].trim() || 'Plan';
  const slides: Slide[] = [{ type: 'text', title: `📋 ${title}`, content: planSummary(text) }];
  for (const { heading, body } of sections(text).parts) {
    const rest = body.trim();
    if (!rest) continue;
    const diagrams: Slide[] = [];
    const code: Slide[] = [];
    const prose = rest.replace(/```(\w+)\n([\s\S]*?)```/g, (_m, lang: string, inner: string) => {
      if (lang === 'mermaid') diagrams.push({ type: 'mermaid', title: heading, content: inner.trim() });
      else code.push({ type: 'code', title: heading, content: inner.trim(), language: lang });
      return '';
    });
    slides.push(...diagrams, ...code);
    const left = prose.trim();
    if (left.length > 30) slides.push({ type: 'text', title: heading, content: plainText(left) });
  }
  if (slides.length === 1) slides.push({ type: 'text', title, content: plainText(text.slice(0, 2000)) });
  return slides;
}

// One sending at a time, in the order of the answers: a newer plan stops the one under way at
// its next slide and clears the window only once that one's last call is over.
let latest = 0;
let underWay: Promise<unknown> = Promise.resolve();

/**
 * Sends an answer that reads like a plan to the presentation window: the title slide and the
 * slides after it. Answers whether slides were sent (false also when a newer
 * plan took over before these were all sent); failures are logged here.
 */
export function presentPlan(text: string): Promise<boolean> {
  if (!isPlan(text)) return Promise.resolve(false);
  const slides = buildSlides(text);
  const mine = ++latest;
  const sent = underWay.then(() => sendSlides(slides, () => mine !== latest));
  underWay = sent;
  return sent;
}

async function sendSlides(slides: Slide[], replaced: () => boolean): Promise<boolean> {
  try {
    if (replaced()) return false;
    await invoke('presentation_clear');
    for (const slide of slides) {
      if (replaced()) return false;
      await invoke('presentation_send_slide', { slide });
    }
  } catch (e) {
    console.warn('Präsentationsfenster konnte nicht erreicht werden:', e);
    return false;
  }
  console.log(`📊 Plan erkannt → ${slides.length} Slides ans Präsentationsfenster gesendet`);
  return true;
}
