// Hands-free conversation: listen, end an utterance on silence, transcribe, send, wait for the
// answer, read it aloud, listen again. Speaking during the answer interrupts it.
import { invoke } from '$lib/ipc';
import { errorText as describe } from '$lib/stores';
import type { VoiceStatus } from '$lib/generated/commands';
import {
  NO_MEDIA_DEVICES,
  RecordingError,
  chooseRecordingType,
  clipBase64,
  createRecorder,
  releaseMicrophone,
  type RecordingType
} from '$lib/utils/recording';
import { speakableText, type ConversationState } from './speech';
import { sendAndAwaitAnswer } from './turn';

interface LogEntry {
  role: 'user' | 'assistant';
  text: string;
  time: Date;
}

const SILENCE_RMS = 0.03;
const SILENCE_MS = 1800;
const MIN_RECORDING_MS = 500;
const INTERRUPT_RMS = SILENCE_RMS * 3;
const FFT_SIZE = 2048;
const TIME_SLICE_MS = 100;
const MIN_CLIP_BYTES = 1000;
const MIN_TRANSCRIPT = 2;
const ERROR_SHOWN_MS = 5000;
const LOG_KEPT = 6;
const NO_MICROPHONE =
  'Kein Mikrofon gefunden. Unter WebKitGTK (Tandrel/Linux) wird PipeWire oder PulseAudio mit gst-plugin-pipewire benötigt.';

async function openMicrophone(): Promise<MediaStream> {
  const md = navigator.mediaDevices;
  if (!md || typeof md.getUserMedia !== 'function') throw new Error(NO_MEDIA_DEVICES);
  try {
    return await md.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true, sampleRate: 16000 } });
  } catch {
    // Constraints this device cannot meet: a plain request, then the first input by its id.
    try {
      return await md.getUserMedia({ audio: true });
    } catch {
      const device = (await md.enumerateDevices()).find((d) => d.kind === 'audioinput');
      if (!device) throw new Error(NO_MICROPHONE);
      return await md.getUserMedia({ audio: { deviceId: { exact: device.deviceId } } });
    }
  }
}

// The recorder's own failures name their cause; everything else is the microphone's.
function startFailure(e: unknown): string {
  return e instanceof RecordingError ? e.message : 'Mikrofon-Fehler: ' + describe(e);
}

export class Conversation {
  state = $state<ConversationState>('idle');
  active = $state(false);
  status = $state<VoiceStatus | null>(null);
  /** The loudness (RMS) last measured. */
  volume = $state(0);
  log = $state<LogEntry[]>([]);
  errorText = $state('');

  // The running conversation: aborted when it ends, so its turns stop waiting and never listen
  // again for a later conversation.
  private conversation: AbortController | null = null;
  private stream: MediaStream | null = null;
  private audioContext: AudioContext | null = null;
  private analyser: AnalyserNode | null = null;
  private recordingType: RecordingType | null = null;
  private recorder: MediaRecorder | null = null;
  private silenceStart = 0;
  private recordingStart = 0;
  private frame = 0;
  // The conversation's one audio element, made in the start click: the engine lets an element
  // made without a user's gesture play no sound, and answers come long after the click.
  private speaker: HTMLAudioElement | null = null;
  private playback: HTMLAudioElement | null = null;
  private endSpeaking: (() => void) | null = null;
  private errorTimer: ReturnType<typeof setTimeout> | undefined;

  /** Whisper and Piper are both there. */
  get ready(): boolean {
    return !!this.status && this.status.whisper_available && this.status.piper_available;
  }

  async checkAvailability(): Promise<void> {
    try {
      const s = await invoke('check_voice_availability');
      this.status = s;
      if (!s.whisper_available) this.errorText = 'Whisper nicht verfügbar. Modell: ' + s.whisper_model;
      else if (!s.piper_available) this.errorText = 'Piper-TTS nicht verfügbar. Modell: ' + s.piper_model;
    } catch (e) {
      console.error('Voice-Status Fehler:', e);
      this.errorText = 'Voice-System nicht verfügbar: ' + describe(e);
    }
  }

  /** The panel is going: a running conversation ends. */
  dispose(): void {
    clearTimeout(this.errorTimer);
    if (this.active) this.end();
  }

  private addLog(role: LogEntry['role'], text: string) {
    // A log entry's time is set once and never changed: nothing needs to react to it.
    // eslint-disable-next-line svelte/prefer-svelte-reactivity
    this.log = [...this.log, { role, text, time: new Date() }].slice(-LOG_KEPT);
  }

  // A processing failure shows for a while; a later one keeps its own full time.
  private showError(text: string) {
    this.errorText = text;
    clearTimeout(this.errorTimer);
    this.errorTimer = setTimeout(() => {
      if (this.errorText === text) this.errorText = '';
    }, ERROR_SHOWN_MS);
  }

  private rms(): number {
    if (!this.analyser) return 0;
    const data = new Float32Array(FFT_SIZE);
    this.analyser.getFloatTimeDomainData(data);
    let sum = 0;
    for (const v of data) sum += v * v;
    return Math.sqrt(sum / data.length);
  }

  async start(): Promise<void> {
    const mine = new AbortController();
    this.conversation = mine;
    this.speaker = new Audio();
    this.active = true;
    this.errorText = '';
    this.log = [];
    console.log('🎙️ Gespräch gestartet');
    let opened: MediaStream | null = null;
    let context: AudioContext | null = null;
    try {
      // The container is chosen first: without one, the microphone is not opened at all.
      const type = chooseRecordingType();
      opened = await openMicrophone();
      if (mine.signal.aborted) {
        releaseMicrophone(opened);
        return;
      }
      context = new AudioContext();
      const source = context.createMediaStreamSource(opened);
      const node = context.createAnalyser();
      node.fftSize = FFT_SIZE;
      source.connect(node);
      this.recordingType = type;
      this.stream = opened;
      this.audioContext = context;
      this.analyser = node;
    } catch (e) {
      releaseMicrophone(opened, context);
      if (mine.signal.aborted) return;
      this.errorText = startFailure(e);
      this.active = false;
      this.conversation = null;
      this.speaker = null;
      return;
    }
    this.listen();
  }

  private listen() {
    const { stream, recordingType } = this;
    if (!this.active || !stream || !recordingType) return;
    const mine = this.conversation;
    this.state = 'listening';
    this.silenceStart = 0;
    this.recordingStart = Date.now();
    // Each listening phase has its own recorder and its own chunks.
    const chunks: Blob[] = [];
    let r: MediaRecorder;
    try {
      r = createRecorder(stream, recordingType);
      r.ondataavailable = (e) => {
        if (e.data.size > 0) chunks.push(e.data);
      };
      r.onstop = () => {
        if (!this.active || this.conversation !== mine) return;
        // A recorder that delivered nothing still ends its phase: listen on instead of hanging.
        if (chunks.length) void this.processUtterance(chunks);
        else this.listen();
      };
      r.start(TIME_SLICE_MS);
    } catch (e) {
      console.error('Aufnahme fehlgeschlagen:', e);
      this.end();
      this.errorText = startFailure(e);
      return;
    }
    this.recorder = r;
    this.frame = requestAnimationFrame(this.silenceWatch);
  }

  private silenceWatch = () => {
    if (this.state !== 'listening') return;
    const level = this.rms();
    this.volume = level;
    const now = Date.now();
    if (level < SILENCE_RMS) {
      if (this.silenceStart === 0) this.silenceStart = now;
      if (now - this.silenceStart > SILENCE_MS && now - this.recordingStart > MIN_RECORDING_MS) {
        this.stopListening();
        return;
      }
    } else {
      this.silenceStart = 0;
    }
    this.frame = requestAnimationFrame(this.silenceWatch);
  };

  private stopListening() {
    cancelAnimationFrame(this.frame);
    this.frame = 0;
    if (this.recorder && this.recorder.state !== 'inactive') this.recorder.stop();
    this.recorder = null;
  }

  private async processUtterance(chunks: Blob[]) {
    const mine = this.conversation;
    const type = this.recordingType;
    if (!this.active || !mine || !type) return;
    // Only this conversation listens again, and only while it runs.
    const listenAgain = () => {
      if (this.active && this.conversation === mine) this.listen();
    };
    this.state = 'transcribing';
    const blob = new Blob(chunks, { type: type.mimeType });
    if (blob.size < MIN_CLIP_BYTES) {
      console.log('⏭️ Aufnahme zu kurz, übersprungen');
      listenAgain();
      return;
    }
    try {
      const audioBase64 = await clipBase64(blob);
      const transcript = String((await invoke('transcribe_audio', { audioBase64, format: type.format })) ?? '').trim();
      if (transcript.length < MIN_TRANSCRIPT) {
        console.log('⏭️ Leere Transkription, weiter zuhören');
        listenAgain();
        return;
      }
      // A clip already on its way is still shown and sent after the conversation ended.
      this.addLog('user', transcript);
      if (this.conversation === mine) this.state = 'waiting';
      const answer = await sendAndAwaitAnswer(transcript, { signal: mine.signal });
      if (answer && this.active && this.conversation === mine) {
        this.addLog('assistant', answer);
        this.state = 'speaking';
        await this.speak(speakableText(answer));
      }
    } catch (e) {
      console.error('Verarbeitung fehlgeschlagen:', e);
      this.showError('Fehler: ' + describe(e));
    }
    listenAgain();
  }

  private async speak(text: string) {
    if (!text || !this.active) return;
    let wav: string;
    try {
      wav = await invoke('text_to_speech', { text, voice: null });
    } catch (e) {
      console.error('TTS fehlgeschlagen:', e);
      return;
    }
    const audio = this.speaker;
    if (!this.active || !audio) return;
    this.stopPlayback();
    audio.src = 'data:audio/wav;base64,' + wav;
    this.playback = audio;
    await new Promise<void>((resolve) => {
      const end = () => {
        if (this.endSpeaking !== end) return;
        this.endSpeaking = null;
        cancelAnimationFrame(this.frame);
        this.frame = 0;
        if (this.playback === audio) this.stopPlayback();
        resolve();
      };
      this.endSpeaking = end;
      audio.onended = end;
      audio.onerror = (e) => {
        console.error('TTS-Wiedergabe fehlgeschlagen:', e);
        end();
      };
      audio.play().then(
        () => {
          if (this.endSpeaking === end) this.frame = requestAnimationFrame(this.interruptWatch);
        },
        (e) => {
          console.error('Audio-Play fehlgeschlagen:', e);
          end();
        }
      );
    });
  }

  private interruptWatch = () => {
    if (this.state !== 'speaking' || !this.playback || this.playback.paused) return;
    const level = this.rms();
    this.volume = level;
    if (level > INTERRUPT_RMS) {
      console.log(`⚡ Unterbrochen! (RMS: ${level.toFixed(3)})`);
      this.interrupt();
      return;
    }
    this.frame = requestAnimationFrame(this.interruptWatch);
  };

  /** Stops the answer being read aloud; the conversation listens again. */
  interrupt(): void {
    this.stopPlayback();
    this.endSpeaking?.();
  }

  private stopPlayback() {
    const audio = this.playback;
    if (!audio) return;
    this.playback = null;
    audio.onended = audio.onerror = null;
    audio.pause();
    audio.currentTime = 0;
    audio.removeAttribute('src');
    audio.load();
  }

  end(): void {
    this.active = false;
    this.conversation?.abort();
    this.conversation = null;
    this.interrupt();
    this.speaker = null;
    this.stopListening();
    releaseMicrophone(this.stream, this.audioContext);
    this.stream = null;
    this.audioContext = null;
    this.analyser = null;
    cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.state = 'idle';
    this.volume = 0;
    console.log('🎙️ Gespräch beendet');
  }
}
