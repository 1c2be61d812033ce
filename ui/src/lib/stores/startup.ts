// The page's start as the other parts see it. A view shown from the start adds its first load
// here while it mounts (the session list), so that the start counts as done only once that view
// has what it shows; work that can wait (the hyphenation patterns) waits for the start's end.
const parts: Promise<unknown>[] = [];
let ended: () => void = () => {};
const over = new Promise<void>((resolve) => (ended = resolve));

export function partOfStart(load: Promise<unknown>): void {
  parts.push(load);
}

/** Settles once every part added so far has settled, however it did. */
export async function startPartsSettled(): Promise<void> {
  await Promise.allSettled(parts);
}

/** Says that the start is over: drawn, or given up. */
export function endStart(): void {
  ended();
}

/** Resolves once the start is over. */
export function startOver(): Promise<void> {
  return over;
}
