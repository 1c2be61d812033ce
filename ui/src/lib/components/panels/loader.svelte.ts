// The load of a panel's data: whether one runs, whether the first one has ended, and the failure
// of the last one, which `LoadError` shows with its way to try again (never as an empty list).
import { errorText } from '$lib/stores';

export class Loader {
  /** A load runs; true from the start unless the first load waits for something else. */
  loading = $state(true);
  /** The first load has ended, well or not. */
  loaded = $state(false);
  /** The failure of the last load; '' after a success. */
  error = $state('');

  private readonly logLine: string;
  private readonly work: () => Promise<void>;

  /** `logLine` goes to the console before a failure; `work` loads and stores what it loaded. */
  constructor(logLine: string, work: () => Promise<void>, { pending = true } = {}) {
    this.logLine = logLine;
    this.work = work;
    this.loading = pending;
  }

  /** Loads; trying again after a failure is the same call. */
  readonly load = (): Promise<void> => this.run(this.logLine, this.work);

  /** Runs `work` as a load of this panel under a log line of its own (a search beside the listing). */
  async run(logLine: string, work: () => Promise<void>): Promise<void> {
    this.loading = true;
    try {
      await work();
      this.error = '';
    } catch (e) {
      console.error(logLine, e);
      this.error = errorText(e);
    } finally {
      this.loading = false;
      this.loaded = true;
    }
  }
}
