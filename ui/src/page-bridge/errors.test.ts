import { describe, expect, it } from 'vitest';
import { errorLine, installErrorReport, rejectionLine } from './errors';

describe('the error report', () => {
  it('sends one line per uncaught error and unhandled rejection, with where it happened', () => {
    const listeners: Record<string, (e: any) => void> = {};
    const lines: string[] = [];
    installErrorReport(
      { addEventListener: (type: string, l: (e: any) => void) => (listeners[type] = l) } as never,
      (l) => lines.push(l)
    );
    listeners.error({ message: 'ResizeObserver loop completed with undelivered notifications.' });
    listeners.error({
      message: 'TypeError: x is undefined',
      filename: 'tandrel://localhost/app.js',
      lineno: 3,
      colno: 9
    });
    listeners.unhandledrejection({ reason: 'Datenbank gesperrt' });
    expect(lines).toEqual([
      'ResizeObserver loop completed with undelivered notifications.',
      'TypeError: x is undefined (tandrel://localhost/app.js:3:9)',
      'Unbehandelte Ablehnung: Datenbank gesperrt'
    ]);
  });

  it.each<[string, unknown, RegExp]>([
    [
      'an error with its stack',
      Object.assign(new Error('kaputt'), { stack: 'f@app.js:1:2' }),
      /^Unbehandelte Ablehnung: Error: kaputt\nf@app\.js:1:2$/
    ],
    ['an object', { code: 7 }, /^Unbehandelte Ablehnung: \{"code":7\}$/],
    ['nothing', undefined, /^Unbehandelte Ablehnung: undefined$/]
  ])('a rejection with %s says what it was', (_n, reason, line) => {
    expect(rejectionLine({ reason })).toMatch(line);
  });

  it("an error event carries the error's stack", () => {
    const error = Object.assign(new Error('kaputt'), { stack: 'g@app.js:4:5' });
    expect(errorLine({ message: 'Error: kaputt', error })).toBe('Error: kaputt\ng@app.js:4:5');
  });
});
