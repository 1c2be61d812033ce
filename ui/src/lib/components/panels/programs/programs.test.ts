import { afterEach, describe, expect, it, vi } from 'vitest';
import type { McpServerInfo } from '$lib/generated/commands';
import { hasPlaywrightServer, playwrightStatus, timedNotice } from './programs';

const server = (name: string, command = 'node', args: string[] = []): McpServerInfo => ({
  name,
  type: 'stdio',
  command,
  args,
  env: {}
});

describe('Playwright in the MCP configuration', () => {
  it.each<[string, McpServerInfo[], boolean]>([
    ['no servers', [], false],
    ['other servers only', [server('filesystem', 'npx', ['@modelcontextprotocol/server-filesystem', '/home'])], false],
    ['a server named after it', [server('Playwright')], true],
    ['a server that starts it with npx', [server('browser', 'npx', ['-y', '@playwright/mcp@latest'])], true],
    ['a server whose program is its script', [server('web', '/opt/mcp/playwright-server')], true],
    ['one of several', [server('git', 'uvx', ['mcp-server-git']), server('pw', 'npx', ['@playwright/mcp'])], true]
  ])('%s: %s', (_name, servers, found) => {
    expect(hasPlaywrightServer(servers)).toBe(found);
  });

  it.each([
    [{ state: 'checking' } as const, '⏳ Prüfe MCP-Konfiguration...'],
    [{ state: 'configured' } as const, '✅ MCP-Server konfiguriert'],
    [{ state: 'missing' } as const, '⚠️ Kein Playwright-MCP-Server konfiguriert'],
    [
      { state: 'unreadable', error: '~/.claude.json parsen fehlgeschlagen: syntax error' } as const,
      '⚠️ MCP-Konfiguration nicht lesbar: ~/.claude.json parsen fehlgeschlagen: syntax error'
    ]
  ])('%o reads %s', (check, text) => {
    expect(playwrightStatus(check)).toBe(text);
  });
});

describe('the result line of the actions', () => {
  afterEach(() => vi.useRealTimers());

  it('shows each result its full time, also one that follows before the last has gone', () => {
    vi.useFakeTimers();
    let shown: string | null = null;
    const notice = timedNotice((text) => (shown = text));
    notice.show('❌ Pfad-Argument fehlt', 3000);
    vi.advanceTimersByTime(2150);
    notice.show('✅ Erfolgreich', 3000);
    // Where the first one's timer would have run out.
    vi.advanceTimersByTime(2999);
    expect(shown).toBe('✅ Erfolgreich');
    vi.advanceTimersByTime(1);
    expect(shown).toBeNull();
  });
});
