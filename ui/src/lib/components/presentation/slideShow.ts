// The presentation window's slide list and which slide it shows.
//
// A plan arrives as a deck: a clear, then its slides one right after the other. The deck opens on
// its first slide; the slides behind it join without moving the view. A slide on its own (no
// clear or deck slide just before it) becomes the current slide. The window's welcome slide
// stands until the first slide or clear: a deck whose clear came before the window existed
// replaces it as a clear would.

export interface Slide {
  type: string;
  content: string;
  language?: string;
  title?: string;
}

/** A slide that comes this soon after the clear or the deck's previous slide belongs to the deck. */
export const DECK_GAP_MS = 2000;

export const WELCOME: Slide = {
  type: 'text',
  title: 'Willkommen',
  content: '🎓 Schulungsmodus bereit.\n\nClaude schickt dir hier Mindmaps, Flowcharts und animierten Code.'
};

export interface SlideShow {
  slides: Slide[];
  index: number;
  /** Only the welcome slide is shown. */
  welcome: boolean;
  /** Until when (ms, the caller's clock) a slide joins the deck being sent. */
  deckUntil: number;
}

export const initialShow = (): SlideShow => ({ slides: [WELCOME], index: 0, welcome: true, deckUntil: -Infinity });

export function clearShow(now: number): SlideShow {
  return { slides: [], index: 0, welcome: false, deckUntil: now + DECK_GAP_MS };
}

export function receiveSlide(show: SlideShow, slide: Slide, now: number): SlideShow {
  if (show.welcome || show.slides.length === 0)
    return { slides: [slide], index: 0, welcome: false, deckUntil: now + DECK_GAP_MS };
  const slides = [...show.slides, slide];
  if (now <= show.deckUntil) return { slides, index: show.index, welcome: false, deckUntil: now + DECK_GAP_MS };
  return { slides, index: slides.length - 1, welcome: false, deckUntil: -Infinity };
}
