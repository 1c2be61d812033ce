import { describe, expect, it } from 'vitest';
import {
  formatCost,
  formatDateTime,
  formatDuration,
  formatFileSize,
  formatMessageTime,
  formatPanelCost,
  formatPanelTokens,
  formatTime,
  formatTimeMs,
  formatTokens,
  modelDisplayName,
  sessionTitle
} from './format';

describe('formats', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0k'],
    [15320, '15.3k'],
    [200000, '200.0k']
  ])('tokens %d → %s', (n, s) => expect(formatTokens(n)).toBe(s));

  it.each([
    [0, '0$'],
    [0.004, '0.4¢'],
    [0.01, '0,01$'],
    [1.234, '1,23$']
  ])('footer cost %d → %s', (n, s) => expect(formatCost(n)).toBe(s));

  it.each([
    [0, '0.00¢'],
    [0.0042, '0.42¢'],
    [1.5, '$1.50']
  ])('panel cost %d → %s', (n, s) => expect(formatPanelCost(n)).toBe(s));

  it.each([
    [999, '999'],
    [12345, '12.3k'],
    [1_200_000, '1.2M']
  ])('panel tokens %d → %s', (n, s) => expect(formatPanelTokens(n)).toBe(s));

  it.each([
    [850, '850ms'],
    [999, '999ms'],
    [1000, '1.0s'],
    [1500, '1.5s']
  ])('duration %d → %s', (n, s) => expect(formatDuration(n)).toBe(s));

  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [500000, '488.3 KB'],
    [5 * 1048576, '5.0 MB']
  ])('file size %d → %s', (n, s) => expect(formatFileSize(n)).toBe(s));

  it('German times and dates', () => {
    const d = new Date(2026, 3, 21, 14, 5, 9, 123);
    expect([formatTime(d), formatTimeMs(d), formatDateTime(d), formatMessageTime(new Date(2026, 0, 4, 9, 5))]).toEqual([
      '14:05:09',
      '14:05:09,123',
      '21.4.2026, 14:05:09',
      '09:05 Uhr'
    ]);
    expect(sessionTitle(new Date(2026, 0, 4, 9, 5))).toBe('Session 4.1.2026 09:05');
  });

  it.each([
    ['opus', 'Opus'],
    ['claude-opus-4-5-20251101', 'Opus 4.5'],
    ['claude-sonnet-4-20250514', 'Sonnet 4'],
    ['claude-3-5-haiku-20241022', '3.5-Haiku'],
    ['', '']
  ])('model %s → %s', (id, name) => expect(modelDisplayName(id)).toBe(name));
});
