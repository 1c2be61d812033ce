import { describe, expect, it } from 'vitest';
import { clearShow, DECK_GAP_MS, initialShow, receiveSlide, type Slide, type SlideShow } from './slideShow';

const slide = (n: number): Slide => ({ type: 'text', title: `Folie ${n}`, content: `Inhalt ${n}` });

// Steps: "clear", or a slide's number, each at its time (ms).
type Step = [at: number, what: 'clear' | number];
function play(steps: Step[]): SlideShow {
  let show = initialShow();
  for (const [at, what] of steps) show = what === 'clear' ? clearShow(at) : receiveSlide(show, slide(what), at);
  return show;
}
const shown = (show: SlideShow) => `${show.slides[show.index]?.title} (${show.index + 1} / ${show.slides.length})`;

describe('the slide show', () => {
  const later = 10 * DECK_GAP_MS;
  it.each<[string, Step[], string]>([
    ['a deck opens on its first slide', [[0, 'clear'], [10, 1], [20, 2], [30, 3], [40, 4], [50, 5]], 'Folie 1 (1 / 5)'],
    ['a deck whose clear found no window replaces the welcome', [[0, 1], [400, 2], [500, 3]], 'Folie 1 (1 / 3)'],
    ['a slow deck stays a deck', [[0, 'clear'], [DECK_GAP_MS, 1], [2 * DECK_GAP_MS, 2]], 'Folie 1 (1 / 2)'],
    ['a single slide onto the welcome is shown', [[0, 7]], 'Folie 7 (1 / 1)'],
    ['a single slide after a deck is shown', [[0, 'clear'], [10, 1], [20, 2], [later, 3]], 'Folie 3 (3 / 3)'],
    ['a new deck after a deck opens on its own first slide', [[0, 'clear'], [10, 1], [20, 2], [later, 'clear'], [later + 10, 8], [later + 20, 9]], 'Folie 8 (1 / 2)'],
    ['single slides one after the other each become current', [[0, 1], [later, 2], [2 * later, 3]], 'Folie 3 (3 / 3)']
  ])('%s', (_n, steps, expected) => {
    expect(shown(play(steps))).toBe(expected);
  });

  it('a deck slide leaves where the user went', () => {
    let show = play([[0, 'clear'], [10, 1], [20, 2]]);
    show = { ...show, index: 1 };
    expect(shown(receiveSlide(show, slide(3), 30))).toBe('Folie 2 (2 / 3)');
  });

  it('a clear empties the show', () => {
    expect(play([[0, 1], [later, 'clear']]).slides).toEqual([]);
  });
});
