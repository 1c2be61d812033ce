// The session shown in the chat, its totals and the context figures (the model and the mode are
// settings: settings.ts).
import { derived, writable } from 'svelte/store';

export type AgentMode = 'solo' | 'handlanger' | 'experten' | 'auto';

export interface SessionStats {
  totalTokensIn: number;
  totalTokensOut: number;
  /** US dollars. */
  totalCost: number;
  messageCount: number;
}

export interface ContextUsage {
  inputTokens: number;
  outputTokens: number;
  contextLimit: number;
}

export interface StickyContextInfo {
  loaded: boolean;
  entries: number;
  estimatedTokens: number;
  hasUserInfo: boolean;
  hasProject: boolean;
  credentialsCount: number;
  rulesCount: number;
}

export const currentSessionId = writable<string | null>(null);
export const sessionStats = writable<SessionStats>({
  totalTokensIn: 0,
  totalTokensOut: 0,
  totalCost: 0,
  messageCount: 0
});
export const contextUsage = writable<ContextUsage>({ inputTokens: 0, outputTokens: 0, contextLimit: 200000 });
export const stickyContextInfo = writable<StickyContextInfo | null>(null);
export const chatDetached = writable(false);
/** The session a message was last stored in, a new object at each store: what counts them follows. */
export const storedMessage = writable<{ sessionId: string } | null>(null);

export const contextPercent = derived(contextUsage, (u) => Math.round((u.inputTokens / u.contextLimit) * 100));
