// Text helpers of the voice panel: which answer is spoken, and how it is made speakable.

export interface SpokenMessage {
  id: string;
  role: string;
  content: string;
}

/**
 * The answer to the utterance `userId`: the newest assistant message after it, trimmed. When
 * that answer has no text (or there is none yet), nothing is spoken: never an older message.
 */
export function answerAfter(list: SpokenMessage[], userId: string): string | null {
  const start = list.findIndex((m) => m.id === userId);
  if (start < 0) return null;
  for (let i = list.length - 1; i > start; i--) {
    if (list[i].role !== 'assistant') continue;
    const text = list[i].content.trim();
    return text ? text : null;
  }
  return null;
}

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
