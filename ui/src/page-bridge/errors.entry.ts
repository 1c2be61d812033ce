// The error report as the shell injects it under automation: each line goes to the shell's
// "tandrelPageError" message handler.
import { installErrorReport } from './errors';

interface Host {
  webkit?: { messageHandlers?: { tandrelPageError?: { postMessage(text: string): void } } };
}

installErrorReport(window, (line) => {
  try {
    (window as Host).webkit?.messageHandlers?.tandrelPageError?.postMessage(line);
  } catch {
    // The page is going away: nothing left to tell.
  }
});
