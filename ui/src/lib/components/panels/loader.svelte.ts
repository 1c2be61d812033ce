// The load of a panel's data: whether one runs, whether the first one has ended, and the failure
// of the last one, which `LoadError` shows with its way to try again (never as an empty list).
// Loads may overlap (a category chosen while the listing still runs, a reload after a change
// while the first load is under way): only the newest one's outcome is shown, whichever ends last.
import { errorText } from '$lib/stores';

export class Loader<T = unknown> {
  /** A load runs; true from the start unless the first load waits for something else. */
  loading = $state(true);
  /** The first load has ended, well or not. */
  loaded = $state(false);
  /** The failure of the last load; '' after a success. */
  error = $state('');

  private readonly logLine: string;
  private readonly fetch: () => Promise<T>;
  private readonly show: (value: T) => void;
  private newest = 0;

  /** `logLine` goes to the console before a failure; `fetch` loads, `show` stores what it loaded. */
  constructor(logLine: string, fetch: () => Promise<T>, show: (value: T) => void, { pending = true } = {}) {
    this.logLine = logLine;
    this.fetch = fetch;
    this.show = show;
    this.loading = pending;
  }

  /** Loads; trying again after a failure is the same call. */
  readonly load = (): Promise<void> => this.run(this.logLine, this.fetch, this.show);

  /** A load of this panel under a log line of its own (a search beside the listing). */
  async run<V>(logLine: string, fetch: () => Promise<V>, show: (value: V) => void): Promise<void> {
    const run = ++this.newest;
    this.loading = true;
    try {
      const value = await fetch();
      if (run !== this.newest) return;
      show(value);
      this.error = '';
    } catch (e) {
      console.error(logLine, e);
      if (run === this.newest) this.error = errorText(e);
    } finally {
      if (run === this.newest) {
        this.loading = false;
        this.loaded = true;
      }
    }
  }
}
