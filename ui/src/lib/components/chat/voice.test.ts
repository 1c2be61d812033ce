// The dictation's start and clean-up over stand-ins for the browser's media parts (the real
// recorder is driven in the window by the end-to-end tests).
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { get } from 'svelte/store';
import { fakeShell, quietConsole, settle, type FakeShell } from '$lib/tests/fake-shell';
import { StandInContext, StandInRecorder, Stream } from '$lib/tests/media';

type Stores = typeof import('$lib/stores');
type Voice = typeof import('./voice.svelte');

// What one test lets fail, and what the stand-ins saw.
let accepted: string[];
let failAt: '' | 'context' | 'recorder' | 'start';
let contexts: Array<{ state: string }>;
let recorders: Recorder[];

class Context extends StandInContext {
  constructor() {
    super();
    if (failAt === 'context') throw new Error('kein Audio-Ausgang');
    contexts.push(this);
  }
  createAnalyser() {
    return { fftSize: 0, frequencyBinCount: 128, getByteFrequencyData() {} };
  }
}

class Recorder extends StandInRecorder {
  static isTypeSupported(t: string) {
    return accepted.includes(t);
  }
  constructor(stream: Stream, options: { mimeType: string }) {
    super(stream, options);
    if (failAt === 'recorder' || !accepted.includes(options.mimeType))
      throw new DOMException('mimeType is not supported', 'NotSupportedError');
    recorders.push(this);
  }
  start() {
    if (failAt === 'start') throw new DOMException('The pipeline failed', 'InvalidStateError');
    super.start();
  }
}

let shell: FakeShell;
let s: Stores;
let voice: Voice;
let getUserMedia: Mock<() => Promise<Stream>>;

async function boot() {
  vi.resetModules();
  shell = fakeShell('main', { transcribe_audio: () => 'Hallo Welt' });
  shell.install();
  s = await import('$lib/stores');
  voice = await import('./voice.svelte');
}

const systemMessages = () =>
  get(s.messages)
    .filter((m) => m.role === 'system')
    .map((m) => m.content);

beforeEach(() => {
  accepted = ['audio/mp4'];
  failAt = '';
  contexts = [];
  recorders = [];
  getUserMedia = vi.fn(async () => new Stream());
  vi.stubGlobal('navigator', { mediaDevices: { getUserMedia, enumerateDevices: async () => [] } });
  vi.stubGlobal('AudioContext', Context);
  vi.stubGlobal('MediaRecorder', Recorder);
  vi.stubGlobal('requestAnimationFrame', () => 1);
  vi.stubGlobal('cancelAnimationFrame', () => {});
  quietConsole();
});
afterEach(() => {
  shell?.uninstall();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('dictation', () => {
  it('records in the first type the recorder takes and sends its format; the stop frees the microphone', async () => {
    await boot();
    const input = new voice.VoiceInput();
    await input.start();
    expect(input.recording).toBe(true);
    expect(recorders[0].options).toEqual({ mimeType: 'audio/mp4' });
    const stream = recorders[0].stream;
    input.stop();
    await settle();
    expect(shell.called('transcribe_audio')).toEqual([
      ['transcribe_audio', { audioBase64: btoa('clip'), format: 'mp4' }]
    ]);
    expect(get(s.currentInput)).toBe('Hallo Welt');
    expect([stream.track.stopped, contexts[0].state]).toEqual([true, 'closed']);
  });

  it.each([
    ['the audio context', 'context', '⚠️ Mikrofon-Zugriff fehlgeschlagen: kein Audio-Ausgang'],
    [
      'the recorder',
      'recorder',
      '⚠️ Audio-Aufnahme nicht möglich: Der MediaRecorder lehnt audio/mp4 ab (mimeType is not supported)'
    ],
    ['the recorder start', 'start', '⚠️ Mikrofon-Zugriff fehlgeschlagen: The pipeline failed']
  ] as const)('a failure of %s after the stream opened frees the microphone', async (_name, where, message) => {
    failAt = where;
    await boot();
    const input = new voice.VoiceInput();
    await input.start();
    const stream: Stream = await getUserMedia.mock.results[0].value;
    expect(input.recording).toBe(false);
    expect(stream.track.stopped).toBe(true);
    expect(contexts.every((c) => c.state === 'closed')).toBe(true);
    expect(systemMessages()).toEqual([message]);
  });

  it('without a type the recorder takes, the microphone is not opened and the cause is named', async () => {
    accepted = [];
    await boot();
    await new voice.VoiceInput().start();
    expect(getUserMedia).not.toHaveBeenCalled();
    expect(systemMessages()).toEqual([
      '⚠️ Audio-Aufnahme nicht möglich: Der MediaRecorder nimmt weder WebM, Ogg noch MP4 auf — GStreamer-Plugins prüfen (gst-plugins-good, gst-plugins-bad)'
    ]);
  });

  it('a microphone that opens after the panel is gone is given back at once', async () => {
    let open!: (s: Stream) => void;
    getUserMedia.mockImplementation(() => new Promise((r) => (open = r)));
    await boot();
    const input = new voice.VoiceInput();
    const starting = input.start();
    // A second click while the first request is open asks for no second microphone.
    await input.toggle();
    input.dispose();
    const stream = new Stream();
    open(stream);
    await starting;
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    expect([input.recording, stream.track.stopped, recorders.length]).toEqual([false, true, 0]);
  });

  it('a stream that comes after the time limit is given back', async () => {
    vi.useFakeTimers();
    const late: Array<(s: Stream) => void> = [];
    getUserMedia.mockImplementation(() => new Promise((r) => late.push(r)));
    await boot();
    const input = new voice.VoiceInput();
    const starting = input.start();
    await vi.advanceTimersByTimeAsync(5000); // the first request
    await vi.advanceTimersByTimeAsync(5000); // the fallback without a device
    await starting;
    const streams = late.map((resolve) => {
      const stream = new Stream();
      resolve(stream);
      return stream;
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(streams.map((x) => x.track.stopped)).toEqual([true, true]);
    expect(systemMessages()[0]).toContain('Original: getUserMedia Timeout nach 5000ms — GStreamer-Pipeline hängt');
  });
});
