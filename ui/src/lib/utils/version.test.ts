import { describe, expect, it } from 'vitest';
import { formatBytes, isDevBuild, noteLines, progressText, versionLine } from './version';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [Math.round(12.3 * 1024 * 1024), '12.3 MB']
  ])('%i bytes → %s', (n, text) => expect(formatBytes(n)).toBe(text));
});

describe('texts of the dialog', () => {
  it('writes the version line, with an absent version as the bare "v"', () => {
    expect(versionLine('20260421-1620', '20260501-0900')).toBe('v20260421-1620 → v20260501-0900');
    expect(versionLine('20260421-1620', null)).toBe('v20260421-1620 → v');
  });

  it('shows sizes and the rounded percentage, or only what has arrived', () => {
    const mb = 1024 * 1024;
    expect(progressText({ downloaded: Math.round(12.3 * mb), total: 45 * mb, percent: 27.33 })).toBe(
      '12.3 MB / 45.0 MB (27%)'
    );
    expect(progressText({ downloaded: 2048, total: 0, percent: 0 })).toBe('2.0 KB geladen...');
  });

  it('keeps notes as plain lines', () => {
    expect(noteLines('<b>a</b>\nb\r\nc')).toEqual(['<b>a</b>', 'b', 'c']);
  });

  it('knows the development build', () => {
    expect(isDevBuild('dev')).toBe(true);
    expect(isDevBuild('20260421-1620')).toBe(false);
  });
});
