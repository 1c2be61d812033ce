// Display formats shared by the panels: German times and dates, tokens, costs, durations, sizes
// and model names.

const pad2 = (n: number) => String(n).padStart(2, '0');

/** Time of day, 14:05:09. */
export function formatTime(date: Date): string {
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}

/** Time of day with milliseconds after a comma, 14:05:09,123. */
export function formatTimeMs(date: Date): string {
  return `${formatTime(date)},${String(date.getMilliseconds()).padStart(3, '0')}`;
}

/** Date without leading zeros, a comma and the time: 21.4.2026, 14:05:09. */
export function formatDateTime(date: Date): string {
  return `${formatDate(date)}, ${formatTime(date)}`;
}

/** Date without leading zeros: 4.1.2026. */
export function formatDate(date: Date): string {
  return `${date.getDate()}.${date.getMonth() + 1}.${date.getFullYear()}`;
}

/** Hours and minutes of a message, 09:05 Uhr. */
export function formatMessageTime(date: Date): string {
  return `${pad2(date.getHours())}:${pad2(date.getMinutes())} Uhr`;
}

/** Title of a session the chat creates for a first message: Session 4.1.2026 09:05. */
export function sessionTitle(date: Date): string {
  return `Session ${formatDate(date)} ${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

/** Token counts in the title bar and footer: 999, 1.0k, 15.3k, 200.0k. */
export function formatTokens(n: number): string {
  if (!n) return '0';
  if (n < 1000) return String(n);
  return `${(n / 1000).toFixed(1)}k`;
}

/** Costs in the footer: 0$, 0.4¢ (cents with a point), 1,23$ (dollars with a comma). */
export function formatCost(usd: number): string {
  if (!usd) return '0$';
  if (usd < 0.01) return `${(usd * 100).toFixed(1)}¢`;
  return `${usd.toFixed(2).replace('.', ',')}$`;
}

/** Costs in the cost panel: 0.42¢, 0.00¢, $1.50. */
export function formatPanelCost(usd: number): string {
  if (usd < 0.01) return `${(usd * 100).toFixed(2)}¢`;
  return `$${usd.toFixed(2)}`;
}

/** Token counts in the cost panel: 999, 12.3k, 1.2M. */
export function formatPanelTokens(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1000) return `${(n / 1000).toFixed(1)}k`;
  return String(n);
}

/** Durations: 850ms, 1.5s. */
export function formatDuration(ms: number): string {
  if (ms >= 1000) return `${(ms / 1000).toFixed(1)}s`;
  return `${ms}ms`;
}

/** File sizes of dropped files: 512 B, 1.5 KB, 2.0 MB. */
export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** Model ids as people read them: claude-opus-4-5-20251101 → Opus 4.5, claude-3-5-haiku-… → 3.5-Haiku. */
export function modelDisplayName(model: string): string {
  return model
    .replace('claude-', '')
    .replace(/-\d{8}$/, '')
    .replace(/(?<=\D)-(?=\d)/g, ' ')
    .replace(/(?<=\d)-(?=\d)/g, '.')
    .replace(/\b[a-z]/g, (c) => c.toUpperCase());
}
