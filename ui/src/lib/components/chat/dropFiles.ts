// Dropped files become message text: code and text as fenced blocks, pictures as data URLs.
import { formatFileSize } from '$lib/utils/format';

export const MAX_TEXT_FILE_BYTES = 500_000;

const languages: Record<string, string> = {
  ts: 'typescript',
  js: 'javascript',
  py: 'python',
  rs: 'rust',
  svelte: 'svelte',
  html: 'html',
  css: 'css',
  json: 'json',
  yaml: 'yaml',
  yml: 'yaml',
  toml: 'toml',
  md: 'markdown',
  sh: 'bash',
  sql: 'sql',
  php: 'php',
  nix: 'nix',
  xml: 'xml',
  vue: 'vue',
  tsx: 'tsx',
  jsx: 'jsx',
  go: 'go',
  java: 'java'
};

export function languageOf(name: string): string {
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1) : name;
  return languages[ext.toLowerCase()] ?? ext;
}

function read(file: File, as: 'text' | 'dataUrl'): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    if (as === 'text') reader.readAsText(file, 'utf-8');
    else reader.readAsDataURL(file);
  });
}

async function part(file: File): Promise<string> {
  try {
    if (file.type.startsWith('image/')) {
      const url = await read(file, 'dataUrl');
      return `📎 **${file.name}** (${formatFileSize(file.size)}, ${file.type})\n\n![${file.name}](${url})`;
    }
    if (file.size > MAX_TEXT_FILE_BYTES)
      return `📎 **${file.name}** (${formatFileSize(file.size)}) — Datei zu groß für direkten Chat (max 500KB). Bitte über Dateipfad referenzieren.`;
    const text = await read(file, 'text');
    return `📎 **${file.name}** (${formatFileSize(file.size)})\n\`\`\`${languageOf(file.name)}\n${text}\n\`\`\``;
  } catch (e) {
    return `📎 **${file.name}** — Fehler beim Lesen: ${(e as Error)?.message ?? e}`;
  }
}

/** The input text for dropped files, or null when nothing was dropped. */
export async function textForDroppedFiles(files: File[]): Promise<string | null> {
  if (files.length === 0) return null;
  const parts: string[] = [];
  for (const f of files) parts.push(await part(f));
  const intro =
    files.length === 1
      ? 'Ich habe dir Datei in den Chat gezogen. Analysiere bitte:'
      : `Ich habe dir ${files.length} Dateien in den Chat gezogen. Analysiere bitte:`;
  return `${intro}\n\n${parts.join('\n\n---\n\n')}`;
}
