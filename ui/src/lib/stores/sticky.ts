// The footer's sticky-context figure: asked of the backend at start and again after every change
// of the sticky context (an entry set or removed here, a project switch), so it never goes stale.
import { invoke } from '$lib/ipc';
import { stickyContextInfo } from './session';

// Refreshes overlap (the start asks, and so does the session list once it has dropped the last
// run's project): only the answer to the newest one is shown, whichever comes last.
let newest = 0;

/** Fills `stickyContextInfo` from `init_sticky_context`; a failure is logged and leaves it as it was. */
export async function refreshStickyContextInfo(): Promise<void> {
  const asked = ++newest;
  try {
    const s = await invoke('init_sticky_context');
    if (asked !== newest) return;
    stickyContextInfo.set({
      loaded: s.loaded,
      entries: s.entries,
      estimatedTokens: s.estimated_tokens,
      hasUserInfo: s.has_user_info,
      hasProject: s.has_project,
      credentialsCount: s.credentials_count,
      rulesCount: s.rules_count
    });
    if (s.loaded) console.log(`📌 Sticky Context geladen: ${s.entries} Einträge, ~${s.estimated_tokens} Token`);
  } catch (e) {
    console.warn('Sticky Context konnte nicht geladen werden:', e);
  }
}
