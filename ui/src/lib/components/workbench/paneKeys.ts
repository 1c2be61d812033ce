// Moving a pane divider by keyboard. Each press moves it a small step; the room the growing pane
// needs comes from its neighbour and, once that is at its minimum, from the panes beyond. The
// presses of one run are measured from the layout where the run began, so moving back returns
// the room to the panes that gave it, the farthest last.

export interface PaneLimits {
  min: number;
  max: number;
}

/** Percent of the window per key press. */
export const KEY_STEP = 2;

/**
 * The layout (percentages) once the divider after pane `divider` has moved by `delta` percent
 * (right or down when positive) from `origin`, within every pane's limits.
 */
export function movedLayout(origin: number[], limits: PaneLimits[], divider: number, delta: number): number[] {
  const next = [...origin];
  const grow = delta > 0 ? divider : divider + 1;
  const givers: number[] = [];
  if (delta > 0) for (let i = divider + 1; i < origin.length; i++) givers.push(i);
  else for (let i = divider; i >= 0; i--) givers.push(i);
  const spare = givers.reduce((sum, i) => sum + Math.max(0, origin[i] - limits[i].min), 0);
  let rest = Math.max(0, Math.min(Math.abs(delta), limits[grow].max - origin[grow], spare));
  next[grow] += rest;
  for (const i of givers) {
    const take = Math.min(rest, Math.max(0, next[i] - limits[i].min));
    next[i] -= take;
    rest -= take;
  }
  return next;
}

/**
 * Arrow keys on the dividers of a pane group: `layout` and `apply` read and set the group's
 * sizes. Answers the key handler for the divider after pane `divider`.
 */
export function dividerKeys(limits: () => PaneLimits[], layout: () => number[], apply: (sizes: number[]) => void) {
  let run: { divider: number; origin: number[]; moved: number; shown: number[] } | null = null;
  const same = (a: number[], b: number[]) => a.length === b.length && a.every((x, i) => Math.abs(x - b[i]) < 1e-6);
  return (divider: number) => (e: KeyboardEvent) => {
    const step = { ArrowLeft: -KEY_STEP, ArrowRight: KEY_STEP }[e.key];
    if (!step || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    const now = layout();
    // A run ends when another divider is used or the layout changed otherwise (a drag).
    if (!run || run.divider !== divider || !same(run.shown, now)) run = { divider, origin: now, moved: 0, shown: now };
    const next = movedLayout(run.origin, limits(), divider, run.moved + step);
    const grown = run.moved + step > 0 ? divider : divider + 1;
    const moved = Math.sign(run.moved + step) * (next[grown] - run.origin[grown]);
    run = { ...run, moved, shown: next };
    if (!same(next, now)) apply(next);
  };
}
