// The root layout's start-up: every load is asked for at once, and only what needs the event
// wiring waits for it. Each round trip costs about a frame while the page draws itself for the
// first time, so a chain of them one after the other would be most of the start. A failing step
// is logged and skipped, so the page always comes up.
import { get } from 'svelte/store';
import { invoke } from '$lib/ipc';
import { ignoreFailure } from '$lib/utils/ignore';
import type { MessagePage, Session } from '$lib/generated/commands';
import type { SettingKey } from '$lib/generated/settings';
import { currentSessionId, initEventListeners, loadSetting, sessionStats, takeUpRunningAnswer } from '$lib/stores';
import { loadNewestPage, showNewestPage } from '$lib/stores/history';
import { refreshStickyContextInfo } from '$lib/stores/sticky';
import { startPartsSettled } from '$lib/stores/startup';

// Where the page keeps the id of the session the chat last showed.
const ACTIVE_SESSION_HINT = 'tandrel-active-session';

/**
 * Runs the start-up; answers the version text ("dev" when it cannot be read). Settles once the
 * active session's messages and the views' first loads (startPartsSettled) are in the stores.
 */
export async function runStartup(onVersion: (v: string) => void): Promise<void> {
  // The newest page of the session the backend had active when this page last knew it is asked
  // for right behind the wiring's subscriptions, not only once the answer has named the session.
  const hinted = localStorage.getItem(ACTIVE_SESSION_HINT);
  let early: Promise<MessagePage | null> = Promise.resolve(null);
  const wiring = initEventListeners(() => {
    if (hinted)
      early = loadNewestPage(hinted).catch((e) => {
        ignoreFailure('Nachrichten vorab nicht geladen, sie kommen nach:', e);
        return null;
      });
  });
  const session = takeActiveSession();
  currentSessionId.subscribe((id) => id && localStorage.setItem(ACTIVE_SESSION_HINT, id));
  const settings = Promise.all([
    loadVersion(onVersion),
    loadStored('claude_model', 'Modell'),
    loadStored('agent_mode', 'Agent-Modus'),
    refreshStickyContextInfo()
  ]);
  // Without the event wiring nothing else makes sense: its failure ends the start-up here.
  await wiring;
  // The stored messages and the running answer are read only behind the subscriptions, so that
  // no event about them can be missed: an answer that ends meanwhile is either among the stored
  // messages or heard; they are shown once the wiring is in place.
  const chosen = await session;
  const read = chosen && (chosen.id === hinted ? early : null);
  await Promise.all([chosen && showStoredMessages(chosen, read), takeUp()]);
  await settings;
  await startPartsSettled();
}

async function loadVersion(onVersion: (v: string) => void) {
  try {
    onVersion(String(await invoke('get_current_version')));
  } catch (e) {
    console.warn('App-Version konnte nicht geladen werden:', e);
    onVersion('dev');
  }
}

async function loadStored(key: SettingKey, what: string) {
  try {
    await loadSetting(key);
  } catch (e) {
    console.warn(`${what} konnte nicht geladen werden:`, e);
  }
}

/**
 * Makes the backend's active session the chat's, with its totals, unless the chat has one by
 * then; answers it when its messages are still to be shown.
 */
async function takeActiveSession(): Promise<Session | null> {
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
      // start-up got here (and loads its messages itself), or a first message sent during
      // start-up made it (loading its messages again would drop unstored system notes). Its
      // totals are still to be shown, unless an answer has been counted into them meanwhile.
      if (get(sessionStats).messageCount === 0) sessionStats.set(totals(session));
    } else if (session && shown) {
      console.log('📂 Chat hat bereits eine Session, Start-Session übersprungen');
    } else if (session) {
      console.log('📂 Lade aktive Session:', session.title);
      // Taken at once, so that the session list, which picks one for a chat without a session,
      // leaves it.
      currentSessionId.set(session.id);
      sessionStats.set(totals(session));
      return session;
    }
  } catch (e) {
    console.warn('Aktive Session konnte nicht geladen werden:', e);
  }
  return null;
}

async function showStoredMessages(session: Session, read: Promise<MessagePage | null> | null) {
  try {
    // Only the newest page: the rest comes as the user scrolls up.
    const page = (await read) ?? (await loadNewestPage(session.id));
    // A session chosen in the meantime (session list) wins over the start-up's.
    if (page.messages.length > 0 && get(currentSessionId) === session.id) {
      showNewestPage(page);
      console.log(`💬 ${page.messages.length} Nachrichten geladen`);
    }
  } catch (e) {
    console.warn('Aktive Session konnte nicht geladen werden:', e);
  }
}

// An answer that was running when the page was loaded anew goes on here.
async function takeUp() {
  try {
    await takeUpRunningAnswer();
  } catch (e) {
    console.warn('Laufende Antwort konnte nicht übernommen werden:', e);
  }
}
