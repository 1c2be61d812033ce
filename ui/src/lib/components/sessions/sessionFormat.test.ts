import { describe, expect, it } from 'vitest';
import { relativeTime, sessionCost } from './sessionFormat';

const now = new Date('2026-04-21T12:00:00Z');
const ago = (ms: number) => new Date(now.getTime() - ms).toISOString();

describe('relativeTime', () => {
  it.each([
    [ago(-5000), 'gerade eben'],
    [ago(59_000), 'gerade eben'],
    [ago(60_000), 'vor 1 Min'],
    [ago(59 * 60_000), 'vor 59 Min'],
    [ago(3_600_000), 'vor 1 Std'],
    [ago(23.9 * 3_600_000), 'vor 23 Std'],
    [ago(30 * 3_600_000), 'gestern']
  ])('%s → %s', (t, text) => {
    expect(relativeTime(t, now)).toBe(text);
  });
  it('older than two days shows day and month', () => {
    expect(relativeTime('2026-04-01T12:00:00Z', now)).toBe('01.04.');
  });
});

describe('sessionCost', () => {
  it.each([
    [0, ''],
    [0.004, '0.4¢'],
    [0.01, '0,01$'],
    [1.234, '1,23$']
  ])('%s → %j', (usd, text) => {
    expect(sessionCost(usd)).toBe(text);
  });
});
