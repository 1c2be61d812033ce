// The presentation window's slide list. A plan comes as a deck: a clear, then its slides one after
// the other. The deck opens on its first slide, and the slides that follow it join behind it until
// the next clear. A slide that no clear announced is shown as it comes.
import type { PresentationSlidePayload } from '$lib/generated/events';

export type Slide = PresentationSlidePayload;

export interface SlideShow {
  readonly slides: readonly Slide[];
  readonly index: number;
  /** The welcome slide is shown: the first slide takes its place. */
  readonly welcome: boolean;
  /** A clear began a deck: later slides keep the view where it is. */
  readonly deck: boolean;
}

export const WELCOME: Slide = {
  type: 'text',
  title: 'Willkommen',
  content: '🎓 Schulungsmodus bereit.\n\nClaude schickt dir hier Mindmaps, Flowcharts und animierten Code.'
};

/**
 * A new window's show: its welcome, also when it was opened for a deck whose clear came first;
 * that deck's first slide then takes the welcome's place.
 */
export function initialShow(deck = false): SlideShow {
  return { slides: [WELCOME], index: 0, welcome: true, deck };
}

export function receiveSlide(show: SlideShow, slide: Slide): SlideShow {
  const slides = show.welcome ? [slide] : [...show.slides, slide];
  const index = show.deck && slides.length > 1 ? show.index : slides.length - 1;
  return { slides, index, welcome: false, deck: show.deck };
}

/** A clear begins a deck; until its first slide the welcome stands in, so the show is never empty. */
export function clearShow(): SlideShow {
  return initialShow(true);
}

/** The show at slide `to`, when there is one. */
export function goTo(show: SlideShow, to: number): SlideShow {
  return to >= 0 && to < show.slides.length ? { ...show, index: to } : show;
}
