// Voice input of the chat: records from the microphone, stops itself after a pause and has the
// recording transcribed by the backend; the transcript is appended to the input, never sent.
import { get } from 'svelte/store';
import { invoke } from '$lib/ipc';
import { addMessage, currentInput } from '$lib/stores';
import { ignoreFailure } from '$lib/utils/ignore';
import {
  NO_MEDIA_DEVICES,
  RecordingError,
  chooseRecordingType,
  clipBase64,
  createRecorder,
  releaseMicrophone,
  type RecordingType
} from '$lib/utils/recording';

const MIC_TIMEOUT_MS = 5000;
const FFT_SIZE = 256;
const LEVEL_FACTOR = 1.5;
const SILENCE_LEVEL = 15;
const SILENCE_MS = 1500;
const TIME_SLICE_MS = 100;
const ERROR_SHOWN_MS = 3000;

// A request with the time limit of a microphone request. What comes after the limit is handed to
// `late` (a stream is given back at once, or the microphone would stay in use with nobody recording).
function withTimeout<T>(p: Promise<T>, ms: number, late?: (value: T) => void): Promise<T> {
  return new Promise((resolve, reject) => {
    let expired = false;
    const t = setTimeout(() => {
      expired = true;
      reject(new Error(`getUserMedia Timeout nach ${ms}ms — GStreamer-Pipeline hängt`));
    }, ms);
    p.then(
      (v) => {
        clearTimeout(t);
        if (expired) late?.(v);
        else resolve(v);
      },
      (e) => {
        clearTimeout(t);
        reject(e);
      }
    );
  });
}

const requestStream = (request: Promise<MediaStream>) =>
  withTimeout(request, MIC_TIMEOUT_MS, (s) => releaseMicrophone(s));

function errorText(e: unknown): string {
  return e instanceof Error || (e && typeof e === 'object' && 'message' in e)
    ? String((e as Error).message)
    : String(e);
}

// The system message of a failed start: the recorder's own failures name their cause alone.
function failureText(e: unknown): string {
  if (e instanceof RecordingError) return `⚠️ ${e.message}`;
  let text = `⚠️ Mikrofon-Zugriff fehlgeschlagen: ${errorText(e)}`;
  if (e instanceof DOMException && e.name === 'OverconstrainedError')
    text +=
      ' WebKitGTK unterstützt auf dieser Plattform möglicherweise keine Audio-Aufnahme — bitte PipeWire- und GStreamer-Plugins prüfen.';
  return text;
}

export class VoiceInput {
  recording = $state(false);
  level = $state(0);
  transcript = $state('');

  private recorder: MediaRecorder | null = null;
  private audioContext: AudioContext | null = null;
  private analyser: AnalyserNode | null = null;
  private chunks: Blob[] = [];
  private frame = 0;
  private silenceStart: number | null = null;
  private errorTimer: ReturnType<typeof setTimeout> | undefined;
  private starting = false;
  private disposed = false;

  async toggle(): Promise<void> {
    if (this.recording) this.stop();
    else await this.start();
  }

  private async openStream(): Promise<MediaStream> {
    const md = navigator.mediaDevices;
    if (!md || typeof md.getUserMedia !== 'function') throw new Error(NO_MEDIA_DEVICES);
    try {
      return await requestStream(md.getUserMedia({ audio: true }));
    } catch (first) {
      console.warn('getUserMedia({audio:true}) fehlgeschlagen, versuche Fallback:', first);
      try {
        const devices = await withTimeout(md.enumerateDevices(), MIC_TIMEOUT_MS);
        const input = devices.find((d) => d.kind === 'audioinput');
        if (input) {
          console.log('Audio-Device gefunden:', input.label || input.deviceId);
          return await requestStream(md.getUserMedia({ audio: { deviceId: { exact: input.deviceId } } }));
        }
        return await requestStream(md.getUserMedia({ audio: {} }));
      } catch {
        throw new Error(
          [
            'Mikrofon-Zugriff fehlgeschlagen. Mögliche Ursachen:',
            '• GStreamer-Plugins fehlen (gst-plugin-pipewire)',
            '• PipeWire läuft nicht',
            '• App wurde nicht über den Nix-Wrapper gestartet',
            `Original: ${errorText(first)}`
          ].join('\n')
        );
      }
    }
  }

  async start(): Promise<void> {
    // A second click while the microphone opens would open a second one.
    if (this.starting || this.disposed) return;
    this.starting = true;
    let stream: MediaStream | null = null;
    let context: AudioContext | null = null;
    try {
      // The container is chosen first: without one, the microphone is not opened at all.
      const type = chooseRecordingType();
      stream = await this.openStream();
      if (this.disposed) {
        releaseMicrophone(stream);
        return;
      }
      context = new AudioContext();
      const analyser = context.createAnalyser();
      analyser.fftSize = FFT_SIZE;
      context.createMediaStreamSource(stream).connect(analyser);
      const recorder = createRecorder(stream, type);
      this.chunks = [];
      recorder.ondataavailable = (e) => {
        if (e.data.size > 0) this.chunks.push(e.data);
      };
      const recorded = stream;
      recorder.onstop = async () => {
        try {
          await this.transcribe(new Blob(this.chunks, { type: type.mimeType }), type);
        } finally {
          releaseMicrophone(recorded);
        }
      };
      recorder.start(TIME_SLICE_MS);
      this.recorder = recorder;
      this.audioContext = context;
      this.analyser = analyser;
      this.recording = true;
      this.transcript = '';
      this.silenceStart = null;
      this.frame = requestAnimationFrame(this.loop);
      console.log('🎤 Aufnahme gestartet (VAD aktiv)');
    } catch (e) {
      releaseMicrophone(stream, context);
      console.error('Mikrofon-Zugriff fehlgeschlagen:', e);
      addMessage('system', failureText(e));
    } finally {
      this.starting = false;
    }
  }

  private loop = () => {
    if (!this.recording || !this.analyser) return;
    const data = new Uint8Array(this.analyser.frequencyBinCount);
    this.analyser.getByteFrequencyData(data);
    const mean = data.reduce((a, b) => a + b, 0) / (data.length || 1);
    this.level = Math.min(100, mean * LEVEL_FACTOR);
    if (this.chunks.length > 0) {
      if (this.level < SILENCE_LEVEL) {
        const now = performance.now();
        if (this.silenceStart === null) this.silenceStart = now;
        else if (now - this.silenceStart > SILENCE_MS) {
          console.log('🔇 VAD: Stille erkannt, stoppe Aufnahme');
          this.stop();
          return;
        }
      } else {
        this.silenceStart = null;
      }
    }
    this.frame = requestAnimationFrame(this.loop);
  };

  stop(): void {
    if (this.recorder && this.recorder.state !== 'inactive') this.recorder.stop();
    cancelAnimationFrame(this.frame);
    this.audioContext?.close().catch((e) => ignoreFailure('Audio-Kontext schon geschlossen:', e));
    this.audioContext = null;
    this.analyser = null;
    if (this.recording) console.log('🎤 Aufnahme gestoppt');
    this.recording = false;
    this.level = 0;
  }

  private async transcribe(blob: Blob, type: RecordingType): Promise<void> {
    this.transcript = 'Transkribiere...';
    try {
      const audioBase64 = await clipBase64(blob);
      const answer = String((await invoke('transcribe_audio', { audioBase64, format: type.format })) ?? '');
      this.transcript = '';
      if (answer.trim()) {
        currentInput.set(`${get(currentInput)} ${answer}`.trim());
        console.log('📝 Transkript:', answer);
      }
    } catch (e) {
      console.error('Transkription fehlgeschlagen:', e);
      this.showError(`Fehler: ${errorText(e)}`);
    }
  }

  /** Shows a failure in the transcript line for a moment. */
  showError(text: string): void {
    this.transcript = text;
    clearTimeout(this.errorTimer);
    this.errorTimer = setTimeout(() => {
      if (this.transcript === text) this.transcript = '';
    }, ERROR_SHOWN_MS);
  }

  /** The chat panel is going: a recording ends, and a microphone still opening is given back. */
  dispose(): void {
    this.disposed = true;
    this.stop();
  }
}
