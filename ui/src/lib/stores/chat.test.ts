import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appendStreamText, flushStreamText, messages, setAnswer, STREAM_DRAW_GAP_MS, type UiMessage } from './chat';

describe('streamed text', () => {
  const answer: UiMessage = { id: 'a1', role: 'assistant', content: '', timestamp: new Date() };
  const shown = () => get(messages)[0].content;

  beforeEach(() => {
    // A page that draws a frame every 16 ms.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) =>
      setTimeout(() => f(performance.now()), 16 - (performance.now() % 16))
    );
    vi.stubGlobal('cancelAnimationFrame', (frame: ReturnType<typeof setTimeout>) => clearTimeout(frame));
    messages.set([answer]);
    setAnswer({
      sessionId: 's1',
      answerId: 'a1',
      questionId: 'q1',
      message: answer,
      resultSeen: false,
      takenUp: false
    });
  });

  afterEach(() => {
    setAnswer(null);
    messages.set([]);
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it('is written at the next frame, then no sooner than the gap between drawings after it', () => {
    appendStreamText('Eins ');
    vi.advanceTimersByTime(16);
    expect(shown()).toBe('Eins ');
    appendStreamText('zwei ');
    appendStreamText('drei');
    vi.advanceTimersByTime(STREAM_DRAW_GAP_MS - 20);
    expect(shown()).toBe('Eins ');
    vi.advanceTimersByTime(20 + 16);
    expect(shown()).toBe('Eins zwei drei');
  });

  it('is written at once when asked, also within the gap', () => {
    appendStreamText('Eins ');
    vi.advanceTimersByTime(16);
    appendStreamText('zwei');
    flushStreamText();
    expect(shown()).toBe('Eins zwei');
    // Nothing is written twice by the frame that was asked for.
    vi.advanceTimersByTime(2 * STREAM_DRAW_GAP_MS);
    expect(shown()).toBe('Eins zwei');
  });
});
