// What the dictation and the voice panel share about recording: which container the web engine's
// recorder can write (WebKitGTK builds differ: some take WebM/Opus, others only MP4), the name the
// backend's conversion gets for it, and giving the microphone back.
import { ignoreFailure } from '$lib/utils/ignore';

/** A recorder type and the `format` that `transcribe_audio` gets with its clips. */
export interface RecordingType {
  mimeType: string;
  format: string;
}

/** In order of preference: Opus in WebM first, then Ogg, then MP4 (ffmpeg converts each). */
export const RECORDING_TYPES: readonly RecordingType[] = [
  { mimeType: 'audio/webm;codecs=opus', format: 'webm' },
  { mimeType: 'audio/webm', format: 'webm' },
  { mimeType: 'audio/ogg;codecs=opus', format: 'ogg' },
  { mimeType: 'audio/ogg', format: 'ogg' },
  { mimeType: 'audio/mp4', format: 'mp4' }
];

export const NO_MEDIA_DEVICES = 'MediaDevices API nicht verfügbar — WebKitGTK braucht GStreamer + PipeWire';
export const NO_RECORDER = 'Audio-Aufnahme nicht möglich: Diese WebKitGTK-Version bietet keinen MediaRecorder';
export const NO_RECORDING_TYPE =
  'Audio-Aufnahme nicht möglich: Der MediaRecorder nimmt weder WebM, Ogg noch MP4 auf — GStreamer-Plugins prüfen (gst-plugins-good, gst-plugins-bad)';

/** A failure of the recorder itself: the microphone is not to blame. */
export class RecordingError extends Error {
  override name = 'RecordingError';
}

type Supports = (mimeType: string) => boolean;

function recorderSupports(): Supports {
  const recorder = (globalThis as { MediaRecorder?: typeof MediaRecorder }).MediaRecorder;
  if (typeof recorder?.isTypeSupported !== 'function') throw new RecordingError(NO_RECORDER);
  return (t) => recorder.isTypeSupported(t);
}

/** The first type the recorder accepts; a `RecordingError` naming the cause when it takes none. */
export function chooseRecordingType(supports: Supports = recorderSupports()): RecordingType {
  for (const type of RECORDING_TYPES) {
    try {
      if (supports(type.mimeType)) return type;
    } catch (e) {
      ignoreFailure(`${type.mimeType} nicht beurteilbar, gilt als abgelehnt:`, e);
    }
  }
  throw new RecordingError(NO_RECORDING_TYPE);
}

/** A recorder for `stream` in `type`; a refusal becomes a `RecordingError` with its reason. */
export function createRecorder(stream: MediaStream, type: RecordingType): MediaRecorder {
  try {
    return new MediaRecorder(stream, { mimeType: type.mimeType });
  } catch (e) {
    const reason = e instanceof Error ? e.message : String(e);
    throw new RecordingError(`Audio-Aufnahme nicht möglich: Der MediaRecorder lehnt ${type.mimeType} ab (${reason})`);
  }
}

/** Ends every track of `stream` and closes `context`, so the microphone is free again. */
export function releaseMicrophone(stream: MediaStream | null | undefined, context?: AudioContext | null): void {
  stream?.getTracks().forEach((t) => t.stop());
  if (context && context.state !== 'closed')
    context.close().catch((e) => ignoreFailure('Audio-Kontext schon geschlossen:', e));
}

/** A recorded clip as the Base64 text `transcribe_audio` takes. */
export async function clipBase64(clip: Blob): Promise<string> {
  const bytes = new Uint8Array(await clip.arrayBuffer());
  let text = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) text += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(text);
}
