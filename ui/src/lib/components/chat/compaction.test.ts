import { describe, expect, it } from 'vitest';
import { offersCompaction, thousandsAfterCompaction } from './compaction';

describe('compaction offer', () => {
  it.each([
    // estimate, messages, offered
    [40_000, 100, false],
    [40_001, 100, true],
    [40_001, 31, true],
    [40_001, 30, false],
    [90_000, 12, false],
    [90_000, 0, false]
  ])('%i tokens in %i messages: offered %s', (estimate, count, offered) => {
    expect(offersCompaction(estimate, count, 30)).toBe(offered);
  });

  it.each([
    // estimate, messages, thousands after
    [60_000, 60, 30],
    [45_000, 31, 44],
    [45_000, 30, 45],
    [45_000, 12, 45],
    [45_000, 0, 0]
  ])('%i tokens in %i messages keep ~%ik', (estimate, count, after) => {
    expect(thousandsAfterCompaction(estimate, count, 30)).toBe(after);
    expect(after).toBeLessThanOrEqual(Math.ceil(estimate / 1000));
  });
});
