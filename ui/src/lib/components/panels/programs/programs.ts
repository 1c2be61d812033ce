// Programs panel: whether the user's MCP configuration has a Playwright server.
import type { McpServerInfo } from '$lib/generated/commands';

const mentionsPlaywright = (text: string) => text.toLowerCase().includes('playwright');

/** A server named after Playwright, or one that starts it (`npx @playwright/mcp`, a script path). */
export function hasPlaywrightServer(servers: McpServerInfo[]): boolean {
  return servers.some((s) => [s.name, s.command, ...s.args].some(mentionsPlaywright));
}

export type PlaywrightCheck =
  { state: 'checking' } | { state: 'configured' } | { state: 'missing' } | { state: 'unreadable'; error: string };

export function playwrightStatus(check: PlaywrightCheck): string {
  switch (check.state) {
    case 'checking':
      return '⏳ Prüfe MCP-Konfiguration...';
    case 'configured':
      return '✅ MCP-Server konfiguriert';
    case 'missing':
      return '⚠️ Kein Playwright-MCP-Server konfiguriert';
    case 'unreadable':
      return `⚠️ MCP-Konfiguration nicht lesbar: ${check.error}`;
  }
}

/**
 * A result line that clears itself: one timer for all of them, so a newer result replaces the one
 * shown and stays its own full time, never cut short by the timer of the one before.
 */
export function timedNotice(show: (text: string | null) => void) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    show(text: string, ms: number) {
      clearTimeout(timer);
      show(text);
      timer = setTimeout(() => show(null), ms);
    },
    stop() {
      clearTimeout(timer);
    }
  };
}
