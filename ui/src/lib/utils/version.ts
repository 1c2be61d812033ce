// Version and size texts of the update dialog.
import type { UpdateProgressPayload } from '$lib/generated/events';

/** The version stamp a development build answers. */
export const DEV_VERSION = 'dev';

export function isDevBuild(version: string | null | undefined): boolean {
  return version === DEV_VERSION;
}

/** "512 B", "1.5 KB", "12.3 MB" (one decimal, decimal point). */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** "v20260421-1620 → v20260501-0900"; an absent version leaves only the "v". */
export function versionLine(current: string | null | undefined, latest: string | null | undefined): string {
  return `v${current ?? ''} → v${latest ?? ''}`;
}

/** "12.3 MB / 45.0 MB (27%)" with a known total, else "12.3 MB geladen...". */
export function progressText(p: UpdateProgressPayload): string {
  if (p.total > 0) return `${formatBytes(p.downloaded)} / ${formatBytes(p.total)} (${Math.round(p.percent)}%)`;
  return `${formatBytes(p.downloaded)} geladen...`;
}

/** The release notes as lines: every line break starts a new line, nothing is interpreted. */
export function noteLines(notes: string): string[] {
  return notes.split(/\r?\n/);
}
