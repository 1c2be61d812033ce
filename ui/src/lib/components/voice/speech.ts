// Text helpers of the voice panel: how an answer is made speakable, and the panel's log and state.

const MAX_SPOKEN = 600;

/** Markdown, code and web addresses removed; long texts cut at a full stop where one is near. */
export function speakableText(text: string): string {
  let t = text
    .replace(/```[\s\S]*?```/g, '')
    .replace(/`[^`]+`/g, '')
    .replace(/[*_~#]+/g, '')
    .replace(/https?:\/\/\S*/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  if (t.length > MAX_SPOKEN) {
    const stop = t.lastIndexOf('.', MAX_SPOKEN);
    t = stop > 200 ? t.slice(0, stop + 1) : t.slice(0, MAX_SPOKEN) + '…';
  }
  return t;
}

/** Characters of an entry the log shows. */
export const LOG_SHOWN_CHARS = 120;

/** A log entry's text as shown: cut to 120 characters, then "…". */
export function logText(text: string): string {
  return text.length > LOG_SHOWN_CHARS ? text.slice(0, LOG_SHOWN_CHARS) + '…' : text;
}

/** The time of day of a log entry: two-digit hours and minutes. */
export function logTime(at: Date): string {
  return at.toLocaleTimeString('de-DE', { hour: '2-digit', minute: '2-digit' });
}

export type ConversationState = 'idle' | 'listening' | 'transcribing' | 'waiting' | 'speaking';

/** Icon, label and colour of the state line. */
export function stateView(state: ConversationState): {
  icon: string;
  label: string;
  tone: 'green' | 'amber' | 'blue' | 'plain';
} {
  switch (state) {
    case 'listening':
      return { icon: '🎤', label: 'Höre zu…', tone: 'green' };
    case 'transcribing':
      return { icon: '⏳', label: 'Transkribiere…', tone: 'amber' };
    case 'waiting':
      return { icon: '🤔', label: 'Claude denkt nach…', tone: 'amber' };
    case 'speaking':
      return { icon: '🔊', label: 'Claude spricht…', tone: 'blue' };
    case 'idle':
      return { icon: '💬', label: 'Bereit', tone: 'plain' };
  }
}

/** Spread of the state icon's glow in pixels for a loudness (RMS). */
export function glowSpread(volume: number): number {
  return Math.min(volume * 10, 1) * 12;
}

/** Fill of the volume bar in percent for a loudness (RMS). */
export function volumePercent(volume: number): number {
  return Math.min(volume * 500, 100);
}
