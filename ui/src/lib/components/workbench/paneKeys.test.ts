// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { dividerKeys, KEY_STEP, movedLayout, type PaneLimits } from './paneKeys';

const limits: PaneLimits[] = [
  { min: 8, max: 30 },
  { min: 15, max: 100 },
  { min: 10, max: 100 },
  { min: 10, max: 100 }
];

describe('moving a divider by keyboard', () => {
  it.each<[string, number[], number, number, number[]]>([
    ['right: the neighbour gives the room', [15, 35, 25, 25], 1, 2, [15, 37, 23, 25]],
    ['left: the neighbour on the left gives it', [15, 35, 25, 25], 1, -2, [15, 33, 27, 25]],
    ['a neighbour at its minimum: the panes beyond give it', [15, 35, 10, 40], 1, 4, [15, 39, 10, 36]],
    ['the grown pane stops at its maximum', [29, 21, 25, 25], 0, 4, [30, 20, 25, 25]],
    ['nothing left to give: nothing moves', [8, 15, 10, 67], 2, -2, [8, 15, 10, 67]]
  ])('%s', (_n, origin, divider, delta, want) => {
    expect(movedLayout(origin, limits, divider, delta)).toEqual(want);
  });

  it('moves a small step per press and gives back the room to the panes that lost it', () => {
    let layout = [15, 35, 12, 38];
    const key = dividerKeys(
      () => limits,
      () => layout,
      (next) => (layout = next)
    )(1);
    const press = (k: string) => key(new KeyboardEvent('keydown', { key: k, cancelable: true }));
    press('ArrowRight');
    expect(layout).toEqual([15, 35 + KEY_STEP, 12 - KEY_STEP, 38]);
    // On past the neighbour's minimum: the right pane gives the rest.
    for (let i = 0; i < 3; i++) press('ArrowRight');
    expect(layout).toEqual([15, 43, 10, 32]);
    // Back again: each pane gets back what it gave, to the layout the run began with.
    for (let i = 0; i < 4; i++) press('ArrowLeft');
    expect(layout).toEqual([15, 35, 12, 38]);
  });

  it('a layout changed otherwise (a drag) starts a new run from there', () => {
    let layout = [15, 35, 25, 25];
    const key = dividerKeys(
      () => limits,
      () => layout,
      (next) => (layout = next)
    )(0);
    key(new KeyboardEvent('keydown', { key: 'ArrowRight' }));
    layout = [20, 30, 25, 25];
    key(new KeyboardEvent('keydown', { key: 'ArrowLeft' }));
    expect(layout).toEqual([18, 32, 25, 25]);
  });
});
