// @vitest-environment jsdom
// A paced value: taken at the next frame after a quiet spell, at most once per interval in a
// burst, and read only when taken.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { atFrameStart } from './frame.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function paced(every: number) {
  let source = $state(0);
  let reads = 0;
  let shown!: { readonly current: number };
  const stop = $effect.root(() => {
    shown = atFrameStart(
      () => {
        reads++;
        return source;
      },
      { every, watch: () => source }
    );
  });
  flushSync();
  return {
    set: (v: number) => {
      source = v;
      flushSync();
    },
    get current() {
      return shown.current;
    },
    get reads() {
      return reads;
    },
    stop
  };
}

describe('a paced value', () => {
  it('is taken at the next frame after a quiet spell, and once per interval while changes keep coming', () => {
    const v = paced(100);
    vi.advanceTimersByTime(500); // the first frame after mounting, then quiet
    const readsBefore = v.reads;
    v.set(1);
    expect(v.current).toBe(0);
    vi.advanceTimersByTime(20); // one frame
    expect(v.current).toBe(1);

    // A burst: a change every 10 ms for 300 ms.
    for (let i = 2; i <= 31; i++) {
      v.set(i);
      vi.advanceTimersByTime(10);
    }
    vi.advanceTimersByTime(200);
    expect(v.current).toBe(31);
    // Once for the first change and about once per 100 ms of the burst, not once per change.
    expect(v.reads - readsBefore).toBeLessThanOrEqual(5);
    v.stop();
  });

  it('is not read for changes that a later one replaces before it is taken', () => {
    const v = paced(100);
    vi.advanceTimersByTime(500);
    v.set(1);
    vi.advanceTimersByTime(20);
    const readsBefore = v.reads;
    v.set(2);
    v.set(3);
    v.set(4);
    expect(v.reads).toBe(readsBefore);
    vi.advanceTimersByTime(150);
    expect(v.current).toBe(4);
    expect(v.reads).toBe(readsBefore + 1);
    v.stop();
  });
});
