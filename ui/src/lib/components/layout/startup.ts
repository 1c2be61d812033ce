// The root layout's start-up chain: each step waits for the one before; a failing step is
// logged and skipped, so the page always comes up.
import { get } from 'svelte/store';
import { invoke } from '$lib/ipc';
import type { Session } from '$lib/generated/commands';
import { currentSessionId, initEventListeners, loadSetting, sessionStats, takeUpRunningAnswer } from '$lib/stores';
import { loadNewestPage, showNewestPage } from '$lib/stores/history';
import { refreshStickyContextInfo } from '$lib/stores/sticky';

/** Runs the chain; answers the version text ("dev" when it cannot be read). */
export async function runStartup(onVersion: (v: string) => void): Promise<void> {
  // Without the event wiring nothing else makes sense: its failure ends the start-up here.
  await initEventListeners();

  try {
    onVersion(String(await invoke('get_current_version')));
  } catch (e) {
    console.warn('App-Version konnte nicht geladen werden:', e);
    onVersion('dev');
  }
  try {
    await loadSetting('claude_model');
  } catch (e) {
    console.warn('Modell konnte nicht geladen werden:', e);
  }
  try {
    await loadSetting('agent_mode');
  } catch (e) {
    console.warn('Agent-Modus konnte nicht geladen werden:', e);
  }
  await refreshStickyContextInfo();
  try {
    const session = await invoke('get_active_session');
    const shown = get(currentSessionId);
    const totals = (s: Session) => ({
      totalTokensIn: s.token_input,
      totalTokensOut: s.token_output,
      totalCost: s.cost_usd,
      messageCount: s.message_count
    });
    if (session && shown === session.id) {
      // The chat already shows this session: the detached window's page took it up before the
      // chain got here (and loads its messages itself), or a first message sent during start-up
      // made it (loading its messages again would drop unstored system notes). Its totals are
      // still to be shown, unless an answer has been counted into them meanwhile.
      if (get(sessionStats).messageCount === 0) sessionStats.set(totals(session));
    } else if (session && shown) {
      console.log('📂 Chat hat bereits eine Session, Start-Session übersprungen');
    } else if (session) {
      console.log('📂 Lade aktive Session:', session.title);
      currentSessionId.set(session.id);
      sessionStats.set(totals(session));
      // Only the newest page: the rest comes as the user scrolls up.
      const page = await loadNewestPage(session.id);
      // A session chosen in the meantime (session list) wins over the start-up's.
      if (page.messages.length > 0 && get(currentSessionId) === session.id) {
        showNewestPage(page);
        console.log(`💬 ${page.messages.length} Nachrichten geladen`);
      }
    }
  } catch (e) {
    console.warn('Aktive Session konnte nicht geladen werden:', e);
  }
  // An answer that was running when the page was loaded anew goes on here.
  try {
    await takeUpRunningAnswer();
  } catch (e) {
    console.warn('Laufende Antwort konnte nicht übernommen werden:', e);
  }
}
