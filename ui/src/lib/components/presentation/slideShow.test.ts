import { describe, expect, it } from 'vitest';
import { clearShow, goTo, initialShow, receiveSlide, type SlideShow } from './slideShow';

// Steps: "clear", "next", "prev", or a slide's number.
type Step = 'clear' | 'next' | 'prev' | number;
function play(steps: Step[], deck = false): SlideShow {
  let show = initialShow(deck);
  for (const step of steps) {
    if (step === 'clear') show = clearShow();
    else if (step === 'next') show = goTo(show, show.index + 1);
    else if (step === 'prev') show = goTo(show, show.index - 1);
    else show = receiveSlide(show, { type: 'text', title: `Folie ${step}`, content: `Inhalt ${step}` });
  }
  return show;
}
const shown = (show: SlideShow) =>
  show.slides.length ? `${show.slides[show.index].title} (${show.index + 1} / ${show.slides.length})` : '(1 / 0)';

describe('the slide show', () => {
  it.each<[string, Step[], string]>([
    ['a new window shows its welcome', [], 'Willkommen (1 / 1)'],
    ['a deck opens on its first slide', ['clear', 1, 2, 3, 4, 5], 'Folie 1 (1 / 5)'],
    ['a deck of one slide shows it', ['clear', 1], 'Folie 1 (1 / 1)'],
    ['a slide no clear announced replaces the welcome', [1], 'Folie 1 (1 / 1)'],
    ['slides no clear announced are each shown as they come', [1, 2, 3], 'Folie 3 (3 / 3)'],
    ['a slide joining a deck leaves the view where the user put it', ['clear', 1, 2, 'next', 3], 'Folie 2 (2 / 3)'],
    [
      'the next deck replaces the last one and opens on its first slide',
      ['clear', 1, 2, 'next', 'clear', 7, 8],
      'Folie 7 (1 / 2)'
    ],
    ['a clear shows the welcome until the next deck comes', [1, 2, 'clear'], 'Willkommen (1 / 1)'],
    ['navigation stays within the slides', ['clear', 1, 2, 'prev', 'next', 'next', 'next'], 'Folie 2 (2 / 2)']
  ])('%s', (_, steps, expected) => {
    expect(shown(play(steps))).toBe(expected);
  });

  it('leaves the welcome out of a deck', () => {
    expect(play(['clear', 1]).slides.map((s) => s.title)).toEqual(['Folie 1']);
  });

  it('opens a window made for a deck as that deck', () => {
    expect(shown(play([], true))).toBe('Willkommen (1 / 1)');
    expect(shown(play([1, 2, 3], true))).toBe('Folie 1 (1 / 3)');
  });
});
