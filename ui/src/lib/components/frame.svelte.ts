// A value for a virtualised list, taken at the start of a frame. Such a list measures its rows
// with a ResizeObserver; a row added or resized by a change that arrives while the page delivers
// a frame's observations (command replies and events can) would be measured within that frame's
// observer loop, which the browser reports as a ResizeObserver loop error. Taken when the next
// frame begins, the change is drawn and measured in that frame. A hidden page draws no frames
// and observes nothing: it takes changes at once.
import { untrack } from 'svelte';

/**
 * For a value whose reading or drawing costs more the larger it grows: `read` runs only when the
 * value is taken, at most once every `every` milliseconds, and `watch` reads what it depends on.
 * A change after a quiet spell is still taken at the next frame.
 */
export interface Pace {
  every: number;
  watch: () => unknown;
}

/** `read()` as of the latest frame it was taken at; call it while a component is being set up. */
export function atFrameStart<T>(read: () => T, pace?: Pace): { readonly current: T } {
  let current = $state.raw(read());
  let takenAt = -Infinity;
  $effect(() => {
    let next: { value: T } | undefined;
    if (pace) pace.watch();
    else next = { value: read() };
    const take = () => {
      current = next ? next.value : untrack(read);
      takenAt = performance.now();
    };
    if (document.visibilityState === 'hidden') {
      take();
      return;
    }
    let frameRequest = 0;
    const wait = pace ? takenAt + pace.every - performance.now() : 0;
    const timer = wait > 0 ? setTimeout(() => (frameRequest = requestAnimationFrame(take)), wait) : undefined;
    if (timer === undefined) frameRequest = requestAnimationFrame(take);
    return () => {
      clearTimeout(timer);
      cancelAnimationFrame(frameRequest);
    };
  });
  return {
    get current() {
      return current;
    }
  };
}
