// A failure that is let go on purpose still leaves a trace: at debug level, with the reason why
// nothing more is to be done about it.

/** Logs `error` at debug level after `reason`, which says why the failure does not matter. */
export function ignoreFailure(reason: string, error: unknown): void {
  console.debug(reason, error);
}
