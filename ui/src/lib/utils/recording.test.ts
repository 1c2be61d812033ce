import { describe, expect, it } from 'vitest';
import { NO_RECORDING_TYPE, RecordingError, chooseRecordingType, clipBase64, releaseMicrophone } from './recording';

describe('chooseRecordingType', () => {
  it.each([
    [
      'an engine that records WebM/Opus',
      ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4'],
      'audio/webm;codecs=opus',
      'webm'
    ],
    ['one that takes WebM only without codec', ['audio/webm', 'audio/ogg'], 'audio/webm', 'webm'],
    ['one with Ogg/Opus and MP4', ['audio/ogg;codecs=opus', 'audio/mp4'], 'audio/ogg;codecs=opus', 'ogg'],
    ['this WebKitGTK: MP4 only', ['audio/mp4'], 'audio/mp4', 'mp4']
  ])('%s', (_name, accepted, mimeType, format) => {
    expect(chooseRecordingType((t) => accepted.includes(t))).toEqual({ mimeType, format });
  });

  it('names the cause in German when nothing is accepted, also when the engine throws', () => {
    for (const supports of [
      () => false,
      () => {
        throw new Error('not implemented');
      }
    ]) {
      let error: unknown;
      try {
        chooseRecordingType(supports);
      } catch (e) {
        error = e;
      }
      expect(error).toBeInstanceOf(RecordingError);
      expect((error as Error).message).toBe(NO_RECORDING_TYPE);
    }
  });

  it('without a MediaRecorder in the engine, says so', () => {
    expect(() => chooseRecordingType()).toThrow('Diese WebKitGTK-Version bietet keinen MediaRecorder');
  });
});

describe('releaseMicrophone', () => {
  it('ends every track and closes an open context once', () => {
    const stopped: string[] = [];
    const stream = {
      getTracks: () => ['a', 'b'].map((id) => ({ stop: () => stopped.push(id) }))
    } as unknown as MediaStream;
    let closes = 0;
    const context = { state: 'running', close: () => (closes++, Promise.resolve()) } as unknown as AudioContext;
    releaseMicrophone(stream, context);
    releaseMicrophone(null, { state: 'closed', close: () => (closes++, Promise.resolve()) } as unknown as AudioContext);
    expect([stopped, closes]).toEqual([['a', 'b'], 1]);
  });
});

describe('clipBase64', () => {
  it.each([0, 1, 0x8000, 0x8000 * 2 + 7])('gives the Base64 of every byte of a %i-byte clip', async (size) => {
    const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 37 + 250) % 256);
    const back = Uint8Array.from(atob(await clipBase64(new Blob([bytes]))), (c) => c.charCodeAt(0));
    expect(back).toEqual(bytes);
  });
});
