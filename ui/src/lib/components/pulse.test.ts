// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { blink, breathe, lookAt, pulse, STEP_MS } from './pulse';

describe('pulse looks', () => {
  it.each([
    // [look, phase, opacity, scale]
    ['breathe', 0, 1, undefined],
    ['breathe', 0.5, 0.5, undefined],
    ['breathe', 1, 1, undefined],
    ['blink', 0, 0.25, 0.8],
    ['blink', 0.3, 1, 1.1],
    ['blink', 0.45, 0.625, 0.95],
    ['blink', 0.8, 0.25, 0.8]
  ] as const)('%s at %f', (name, phase, opacity, scale) => {
    const look = (name === 'breathe' ? breathe : blink)(phase);
    expect(look.opacity).toBeCloseTo(opacity);
    if (scale === undefined) expect(look.scale).toBeUndefined();
    else expect(look.scale).toBeCloseTo(scale);
  });

  it('a mark behind the clock is at its own place in the cycle, also before its first one', () => {
    const p = { period: 1000, delay: 300, look: (phase: number) => ({ opacity: phase }) };
    expect(lookAt(p, 300).opacity).toBeCloseTo(0);
    expect(lookAt(p, 800).opacity).toBeCloseTo(0.5);
    expect(lookAt(p, 100).opacity).toBeCloseTo(0.8);
  });
});

describe('the shared clock', () => {
  afterEach(() => vi.useRealTimers());

  it('runs one timer while any mark pulses, and leaves no look and no timer behind', () => {
    vi.useFakeTimers();
    const a = document.createElement('span');
    const b = document.createElement('span');
    const look = { period: 1000, look: breathe };
    const ofA = pulse(a, look);
    const ofB = pulse(b, { period: 1000, look: blink });
    expect(vi.getTimerCount()).toBe(1);
    expect(a.style.opacity).not.toBe('');
    expect(b.style.transform).toMatch(/^scale\(/);

    const before = a.style.opacity;
    vi.advanceTimersByTime(STEP_MS);
    expect(a.style.opacity).not.toBe(before);

    ofA.update?.(null);
    expect(a.style.opacity).toBe('');
    expect(vi.getTimerCount()).toBe(1);
    ofB.destroy?.();
    expect(b.style.opacity).toBe('');
    expect(b.style.transform).toBe('');
    expect(vi.getTimerCount()).toBe(0);

    // Never quite opaque, so the mark keeps its layer from step to step.
    const seen = new Set<string>();
    ofA.update?.(look);
    for (let t = 0; t < 1000; t += STEP_MS) {
      seen.add(a.style.opacity);
      vi.advanceTimersByTime(STEP_MS);
    }
    expect([...seen].every((o) => Number(o) < 1)).toBe(true);
    ofA.update?.(null);

    ofA.update?.(look); // busy again
    expect(vi.getTimerCount()).toBe(1);
    ofA.destroy?.();
    expect(vi.getTimerCount()).toBe(0);
  });
});
