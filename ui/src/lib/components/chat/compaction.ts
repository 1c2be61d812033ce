// When the chat offers to compact the conversation, and what the offer promises.

/** Estimated tokens above which the conversation counts as large. */
export const COMPACT_TOKENS = 40_000;

/**
 * A large conversation is offered compaction only when it would fold messages, that is when it
 * holds more than the `keepLast` that a compaction keeps.
 */
export function offersCompaction(estimate: number, count: number, keepLast: number): boolean {
  return estimate > COMPACT_TOKENS && count > keepLast;
}

/** The estimate after compaction in thousands, rounded up: the share of the kept messages. */
export function thousandsAfterCompaction(estimate: number, count: number, keepLast: number): number {
  const kept = Math.min(count, keepLast);
  return count > 0 ? Math.ceil((estimate * kept) / count / 1000) : 0;
}
