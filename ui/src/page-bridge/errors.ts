// Under automation only: every error of the page that no code of it handled (an uncaught
// exception, a rejected promise nobody awaited, an error the engine reports to the window, such
// as a ResizeObserver loop) goes to the shell as one line of text, so that the driving test sees
// it whatever the page was doing.
export interface ErrorEventLike {
  message?: unknown;
  filename?: unknown;
  lineno?: unknown;
  colno?: unknown;
  error?: unknown;
}

export interface RejectionEventLike {
  reason?: unknown;
}

interface Host {
  addEventListener(type: 'error', listener: (e: ErrorEventLike) => void): void;
  addEventListener(type: 'unhandledrejection', listener: (e: RejectionEventLike) => void): void;
}

// With the stack where there is one: it says where the fault is.
function describe(value: unknown): string {
  if (value instanceof Error) return value.stack ? `${value}\n${value.stack}` : String(value);
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

export function errorLine(e: ErrorEventLike): string {
  const where = typeof e.filename === 'string' && e.filename ? ` (${e.filename}:${e.lineno}:${e.colno})` : '';
  const stack = e.error instanceof Error && e.error.stack ? `\n${e.error.stack}` : '';
  return `${String(e.message ?? 'Fehler')}${where}${stack}`;
}

export function rejectionLine(e: RejectionEventLike): string {
  return `Unbehandelte Ablehnung: ${describe(e.reason)}`;
}

export function installErrorReport(host: Host, post: (line: string) => void): void {
  host.addEventListener('error', (e) => post(errorLine(e)));
  host.addEventListener('unhandledrejection', (e) => post(rejectionLine(e)));
}
