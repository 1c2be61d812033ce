// A value for a virtualised list, taken at the start of a frame. Such a list measures its rows
// with a ResizeObserver; a row added or resized by a change that arrives while the page delivers
// a frame's observations (command replies and events can) would be measured within that frame's
// observer loop, which the browser reports as a ResizeObserver loop error. Taken when the next
// frame begins, the change is drawn and measured in that frame. A hidden page draws no frames
// and observes nothing: it takes changes at once.

/** `read()` as of the latest frame; call it while a component is being set up. */
export function atFrameStart<T>(read: () => T): { readonly current: T } {
  let current = $state.raw(read());
  $effect(() => {
    const next = read();
    if (document.visibilityState === 'hidden') {
      current = next;
      return;
    }
    const frameRequest = requestAnimationFrame(() => (current = next));
    return () => cancelAnimationFrame(frameRequest);
  });
  return {
    get current() {
      return current;
    }
  };
}
