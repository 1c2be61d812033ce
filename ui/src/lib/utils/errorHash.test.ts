import { describe, expect, it } from 'vitest';
import { errorHash, normalizeError } from './errorHash';

describe('errorHash', () => {
  it('matches the known value', () => {
    expect(errorHash('abc')).toBe('err_22ci');
  });

  it.each([
    ['case', 'Permission denied', 'PERMISSION DENIED'],
    ['spacing', 'no  such\tfile', ' no such\n file '],
    ['numbers', 'exit code 1 after 20 s', 'exit code 127 after 3 s'],
    ['paths', 'cannot open /home/a/x.txt', 'cannot open /tmp/other-dir/y_2.log'],
    ['uuids', 'session 0a1b2c3d-4e5f missing', 'session DEADBEEF-0000 missing'],
    ['only the first 200 characters count', 'x'.repeat(200) + 'tail one', 'x'.repeat(200) + 'another tail']
  ])('%s do not change the hash', (_n, a, b) => {
    expect(errorHash(a)).toBe(errorHash(b));
  });

  it.each([
    ['different words', 'file not found', 'permission denied'],
    ['a difference within 200 characters', 'a'.repeat(199) + 'b', 'a'.repeat(199) + 'c']
  ])('%s change it', (_n, a, b) => expect(errorHash(a)).not.toBe(errorHash(b)));

  it('hashes the markers in lower case', () => {
    expect(normalizeError('Fehler in /usr/bin/x: 42')).toBe('fehler in <path>: <n>');
  });

  it('is a non-negative base-36 number even when the 32-bit sum overflows', () => {
    for (const s of ['x'.repeat(200), 'ÄÖÜ ß €', 'z'.repeat(77)]) expect(errorHash(s)).toMatch(/^err_[0-9a-z]+$/);
  });
});
