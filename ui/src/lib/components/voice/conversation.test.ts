// The conversation's state machine over stand-ins for the browser's media parts (microphone,
// analyser, recorder, audio element; the real ones are driven in the window by the end-to-end
// tests), with the stores and their event wiring over the recording shell.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { quietConsole, settle, type CommandFn, type FakeShell } from '$lib/tests/fake-shell';
import { StandInContext, StandInRecorder, Stream } from '$lib/tests/media';
import { bootStores, deliverEach, endStores } from '$lib/tests/stores';

type Module = typeof import('./conversation.svelte');

// The loudness the analyser hears, the clip each recorder delivers when it stops, and the clock.
let level: number;
let clip: string;
let now: number;
let recorders: Recorder[];
let speakers: Speaker[];
let frames: Array<() => void>;
let getUserMedia: ReturnType<typeof vi.fn>;

class Context extends StandInContext {
  createAnalyser() {
    return {
      fftSize: 0,
      getFloatTimeDomainData(data: Float32Array) {
        data.fill(level);
      }
    };
  }
}

class Recorder extends StandInRecorder {
  static isTypeSupported(t: string): boolean {
    return t === 'audio/mp4';
  }
  constructor(stream: Stream, options: { mimeType: string }) {
    super(stream, options);
    recorders.push(this);
  }
  clip() {
    return clip;
  }
}

class Speaker {
  src = '';
  paused = true;
  currentTime = 0;
  onended: (() => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  constructor() {
    speakers.push(this);
  }
  play() {
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  removeAttribute() {
    this.src = '';
  }
  load() {}
}

let shell: FakeShell;
let talk: InstanceType<Module['Conversation']>;

const LONG_CLIP = 'x'.repeat(2000);

async function boot(commands: Record<string, CommandFn> = {}) {
  ({ shell } = await bootStores({
    transcribe_audio: () => 'Wie spät ist es?',
    text_to_speech: () => 'UklGRg==',
    ...commands
  }));
  const { Conversation } = await import('./conversation.svelte');
  talk = new Conversation();
}

// Runs the frames asked for so far at `at` milliseconds, then lets the page settle.
async function frameAt(at: number) {
  now = at;
  for (const f of frames.splice(0)) f();
  await settle();
}

// Silence long enough to end the utterance.
async function silence() {
  level = 0;
  await frameAt(now + 1);
  await frameAt(now + 2000);
}

// The backend's answer to the question sent last.
async function answer(text: string) {
  const question = shell.called('send_message').at(-1)?.[1].messageId;
  const ids = { answer_id: `A-${question}`, question_id: question, session_id: 'S1' };
  await deliverEach(shell, [
    ['answer-started', ids],
    ['agent-started', { id: 'a1', type: 'main' }],
    ['claude-text', { text }],
    ['claude-result', { text: '' }],
    ['agent-stopped', { id: 'a1' }],
    ['all-stopped', null],
    ['answer-ended', { ...ids, text, reason: 'result', notice_id: null, notice: null }]
  ]);
}

beforeEach(() => {
  level = 0;
  clip = LONG_CLIP;
  now = 1_000_000;
  recorders = [];
  speakers = [];
  frames = [];
  getUserMedia = vi.fn(async () => new Stream());
  vi.stubGlobal('navigator', { mediaDevices: { getUserMedia, enumerateDevices: async () => [] } });
  vi.stubGlobal('AudioContext', Context);
  vi.stubGlobal('MediaRecorder', Recorder);
  vi.stubGlobal('Audio', Speaker);
  vi.stubGlobal('requestAnimationFrame', (f: () => void) => frames.push(f));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  vi.spyOn(Date, 'now').mockImplementation(() => now);
  quietConsole();
});
afterEach(async () => {
  talk?.dispose();
  await endStores();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the voice conversation', () => {
  it('listens, ends the utterance on silence, sends its transcript, reads the answer aloud and listens again', async () => {
    await boot();
    await talk.start();
    expect([talk.active, talk.state, recorders.length]).toEqual([true, 'listening', 1]);

    await silence();
    expect(shell.called('transcribe_audio').map((c) => c[1].format)).toEqual(['mp4']);
    expect(shell.called('send_message').map((c) => c[1].message)).toEqual(['Wie spät ist es?']);
    expect(talk.state).toBe('waiting');

    await answer('**Kurz** nach zwölf.');
    expect(shell.called('text_to_speech').map((c) => c[1].text)).toEqual(['Kurz nach zwölf.']);
    expect(talk.state).toBe('speaking');
    expect(talk.log.map((e) => `${e.role}:${e.text}`)).toEqual([
      'user:Wie spät ist es?',
      'assistant:**Kurz** nach zwölf.'
    ]);

    speakers[0].onended?.();
    await settle();
    expect([talk.state, recorders.length]).toEqual(['listening', 2]);
  });

  it('speaking during the answer interrupts it, and the conversation listens again', async () => {
    await boot();
    await talk.start();
    await silence();
    await answer('Eine lange Antwort.');
    expect(speakers[0].paused).toBe(false);

    level = 0.5;
    await frameAt(now + 16);
    expect([speakers[0].paused, speakers[0].src, talk.state]).toEqual([true, '', 'listening']);
  });

  it.each([
    ['a recorder that delivered nothing', '', 'Wie spät ist es?'],
    ['a clip too short to be speech', 'kurz', 'Wie spät ist es?'],
    ['a transcript with no words', LONG_CLIP, ' a ']
  ])('%s sends nothing and listens on', async (_name, delivered, transcript) => {
    clip = delivered;
    await boot({ transcribe_audio: () => transcript });
    await talk.start();
    await silence();
    expect(shell.called('send_message')).toEqual([]);
    expect([talk.state, recorders.length]).toEqual(['listening', 2]);
  });

  it('ended while the transcript is made: the microphone is free and it does not listen again', async () => {
    let transcribed!: (t: string) => void;
    await boot({ transcribe_audio: () => new Promise((r) => (transcribed = r)) });
    await talk.start();
    const stream: Stream = await getUserMedia.mock.results[0].value;
    await silence();
    expect(talk.state).toBe('transcribing');
    talk.end();
    transcribed('Wie spät ist es?');
    await settle();
    expect([talk.active, talk.state, stream.track.stopped, recorders.length]).toEqual([false, 'idle', true, 1]);
  });

  it('a failed turn shows its failure and the conversation goes on listening', async () => {
    await boot({
      transcribe_audio: () => {
        throw 'Whisper abgestürzt';
      }
    });
    await talk.start();
    await silence();
    expect([talk.errorText, talk.state, recorders.length]).toEqual(['Fehler: Whisper abgestürzt', 'listening', 2]);
  });

  it('without a type the recorder takes, the microphone is not opened and the cause is shown', async () => {
    vi.stubGlobal(
      'MediaRecorder',
      class extends Recorder {
        static override isTypeSupported() {
          return false;
        }
      }
    );
    await boot();
    await talk.start();
    expect(getUserMedia).not.toHaveBeenCalled();
    expect([talk.active, talk.state]).toEqual([false, 'idle']);
    expect(talk.errorText).toContain('Der MediaRecorder nimmt weder WebM, Ogg noch MP4 auf');
  });

  it.each([
    ['both there', { whisper_available: true, piper_available: true }, true, ''],
    [
      'no whisper',
      { whisper_available: false, piper_available: true },
      false,
      'Whisper nicht verfügbar. Modell: w.bin'
    ],
    [
      'no piper',
      { whisper_available: true, piper_available: false },
      false,
      'Piper-TTS nicht verfügbar. Modell: p.onnx'
    ]
  ])('availability: %s', async (_name, tools, ready, error) => {
    await boot({ check_voice_availability: () => ({ ...tools, whisper_model: 'w.bin', piper_model: 'p.onnx' }) });
    await talk.checkAvailability();
    expect([talk.ready, talk.errorText]).toEqual([ready, error]);
  });
});
