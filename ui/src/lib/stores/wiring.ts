// Backend events → store changes, and the recording around them (hooks, hints, error tracking,
// monitor events, plan slides). Every window runs the wiring so that it shows the same events;
// only the main window records, so each event is recorded once. The backend owns the
// conversation: it says which answer runs for which question in which session ("answer-started",
// "answer-ended"), stores answers, totals and Claude session ids, and keeps the waiting list
// ("waiting-changed"); the page shows what it holds.
import { get } from 'svelte/store';
import { invoke, isMainWindow, subscribe, type EventHandlers, type IpcEvent, type Subscription } from '$lib/ipc';
import { readPayload, type Events } from '$lib/generated/events';
import { errorHash } from '$lib/utils/errorHash';
import { ignoreFailure } from '$lib/utils/ignore';
import { presentPlan } from '$lib/utils/plan';
import { newId } from '$lib/utils/time';
import {
  activeAgent,
  addToolCall,
  anyAgentActive,
  currentToolCalls,
  finishToolCall,
  mapAgentType,
  newestAgent,
  startAgent,
  stopAgents,
  toolCalls,
  type AgentRecord,
  type ToolCallRecord
} from './agents';
import {
  answerStored,
  appendStreamText,
  changeAnswerMessage,
  currentAnswer,
  currentTool,
  flushStreamText,
  isProcessing,
  markResultSeen,
  markSent,
  messages,
  processingPhase,
  setAnswer,
  showWaiting,
  waitingFromRows,
  withAnswer,
  type UiMessage
} from './chat';
import { activeKnowledgeHints } from './knowledge';
import { loadMonitorEvents, recordMonitorEvent } from './monitor';
import { contextUsage, currentSessionId, sessionStats, storedMessage } from './session';
import { agentMode, currentModel } from './settings';

// A handler gets its payload read into its type, and as it came for the few rules that take more.
type Handler<E extends keyof Events> = (payload: Events[E], sent: unknown) => void | Promise<void>;

let subscription: Subscription | null = null;
let generation = 0;

// Only a finite cost adds to the totals.
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
// Token counts are whole numbers (their type); the backend ignores any other value and so does the
// UI. Only a positive count counts.
const count = (v: number | null | undefined): number => (v != null && v > 0 ? v : 0);
// A text that names something (an id, task, model, tool, error) counts as none when empty.
const given = (v: string | null | undefined): string | undefined => v || undefined;
// The same inside a free-form value.
const text = (v: unknown): string | undefined => (typeof v === 'string' ? given(v) : undefined);
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
/** A member of a payload as it came. */
const sentMember = (sent: unknown, key: string): unknown => (isObject(sent) ? sent[key] : undefined);

function fireHook(event: 'SessionStart' | 'PreToolUse' | 'PostToolUse', summary: unknown, failure: string) {
  if (!isMainWindow()) return;
  invoke('fire_hook', { event, summary: JSON.stringify(summary) }).catch((e) => ignoreFailure(failure, e));
}

/** The answer is over here: no target any more, the working state ends. */
function endAnswer() {
  setAnswer(null);
  isProcessing.set(false);
  currentTool.set(null);
  processingPhase.set('idle');
}

/** Agents stopped with no answer on record: nothing is being produced any more. */
function idleUnlessAnswering() {
  if (currentAnswer()) return;
  isProcessing.set(false);
  processingPhase.set('idle');
}

// The answers ended lately: a running answer read from the backend before its end arrived here
// is not taken up after that end.
const endedLately: string[] = [];
// Raised by every "waiting-changed": a waiting list read before one of them is out of date.
let waitingVersion = 0;
// The tool calls whose hints were asked, counted, and the latest whose hints are shown: the
// answers may come in any order, and a slow one for an earlier call does not replace the newer.
let hintsAsked = 0;
let hintsShown = 0;

/**
 * After a reload (or a new web process) an answer may still be running in the backend, and
 * questions may wait: the answer is taken up with the text streamed so far and goes on streaming
 * (the backend stores it at its end); the waiting questions show as waiting. An answer this page
 * began itself goes on as it is.
 */
export async function takeUpRunningAnswer(): Promise<void> {
  const version = waitingVersion;
  const [running, waiting] = await Promise.all([invoke('get_running_answer'), invoke('get_waiting_messages')]);
  if (version === waitingVersion) showWaiting(waitingFromRows(waiting));
  if (!running || currentAnswer() || endedLately.includes(running.answer_id)) return;
  const message: UiMessage = {
    id: running.answer_id,
    role: 'assistant',
    content: running.text,
    timestamp: new Date(),
    backendStores: true
  };
  setAnswer({
    sessionId: running.session_id,
    answerId: running.answer_id,
    questionId: running.question_id,
    message,
    resultSeen: false,
    takenUp: true
  });
  isProcessing.set(true);
  processingPhase.set(running.text ? 'streaming' : 'thinking');
  if (running.session_id === get(currentSessionId))
    messages.update((list) => (list.some((m) => m.id === message.id) ? list : withAnswer(list, message)));
  console.log('🔁 Laufende Antwort übernommen');
  await takeUpAgents();
}

// The agents at work on the answer, whose starts a page loaded anew has not seen.
async function takeUpAgents(): Promise<void> {
  try {
    for (const a of await invoke('get_agent_status')) {
      if (newestAgent(a.id)) continue;
      startAgent({
        id: a.id,
        type: mapAgentType(a.agent_type, 'main'),
        status: 'active',
        task: a.task || 'Verarbeite...',
        startedAt: new Date(),
        toolCalls: [],
        depth: 0,
        key: newId()
      });
    }
  } catch (e) {
    ignoreFailure('Laufende Agents nicht übernommen:', e);
  }
}

// The call a tool's end belongs to. Ids repeat from one answer to the next: of the calls with the
// reported id the newest still running, else the newest; without one, the newest call running.
function endingCall(list: readonly ToolCallRecord[], id: string | undefined): number {
  const newest = (test: (c: ToolCallRecord) => boolean) => list.findLastIndex(test);
  if (id !== undefined) {
    const index = newest((c) => c.id === id && c.status === 'running');
    if (index >= 0) return index;
    const done = newest((c) => c.id === id);
    if (done >= 0) return done;
  }
  return newest((c) => c.status === 'running');
}

function completeToolCall(id: string | undefined, output: unknown, failed: boolean): ToolCallRecord | undefined {
  const list = currentToolCalls();
  const index = endingCall(list, id);
  if (index < 0) return undefined;
  const old = list[index];
  const done: ToolCallRecord = {
    ...old,
    status: failed ? 'failed' : 'completed',
    completedAt: new Date(),
    result: output
  };
  finishToolCall(old, done);
  return done;
}

async function checkKnownProblem(toolId: string | undefined, tool: string, output: string) {
  try {
    const pattern = await invoke('detect_issue', { errorMessage: output, context: tool });
    if (!pattern) return;
    console.log('🔍 Bekanntes Problem erkannt:', pattern.name);
    recordMonitorEvent('error', `Bekanntes Problem: ${pattern.name}`, {
      patternId: pattern.id,
      beschreibung: pattern.description,
      loesung: pattern.new_approach,
      toolId: toolId ?? null,
      tool,
      fehlerAuszug: output.slice(0, 200)
    });
  } catch (e) {
    ignoreFailure('Pattern-Detektion fehlgeschlagen:', e);
  }
}

// The failures of one error are tracked one after the other: a failure that comes while the
// one before is still turning into a knowledge entry finds that entry linked, instead of making
// a second one or appending a count lower than the entry's own.
const errorsInTracking = new Map<string, Promise<void>>();

function trackError(tool: string, output: string): Promise<void> {
  const hash = errorHash(output);
  const tracked = (errorsInTracking.get(hash) ?? Promise.resolve()).then(() => trackOnce(hash, tool, output));
  errorsInTracking.set(hash, tracked);
  void tracked.then(() => errorsInTracking.get(hash) === tracked && errorsInTracking.delete(hash));
  return tracked;
}

async function trackOnce(hash: string, tool: string, output: string) {
  try {
    const errorMessage = output.slice(0, 1000);
    const [count, kbId] = await invoke('track_error', { errorHash: hash, errorMessage, tool });
    console.log(`📊 Fehler-Tracking: ${hash} → ${count}x (KB: ${kbId ?? 'noch nicht'})`);
    if (count < 3 || kbId != null) return;
    console.log(`🆕 Auto-Pattern: Fehler ${count}x aufgetreten, speichere in KB...`);
    const id = await invoke('auto_save_error_pattern', { errorHash: hash, errorMessage, tool, occurrenceCount: count });
    await invoke('set_error_kb_pattern', { errorHash: hash, kbPatternId: id });
    recordMonitorEvent('hook', `Auto-Pattern erstellt: KB #${id} (${count}x ${tool})`, {
      errorHash: hash,
      kbId: id,
      occurrenceCount: count,
      tool
    });
  } catch (e) {
    ignoreFailure('Fehler-Tracking fehlgeschlagen:', e);
  }
}

// The wired events are the names of this table: the fourteen of the daemon and the chat, and the
// conversation's own, each with its handler; they are subscribed in this order.
const handlers = {
  'bridge-ready': () => {
    console.log('✅ Bridge bereit');
  },

  'session-created': async (p) => {
    const id = p?.id;
    console.log('📂 Session-Created Event empfangen:', id);
    // Another window made the session for its first message; a window without a session of its
    // own follows it, so that it shows the conversation there.
    if (id && !get(currentSessionId)) currentSessionId.set(id);
    if (!isMainWindow()) return;
    fireHook('SessionStart', { sessionId: id }, 'Hook session-start fehlgeschlagen:');
    try {
      const hints = await invoke('get_session_hints', { projectName: null });
      if (typeof hints === 'string' && hints.length) {
        console.log('📋 Proaktive Session-Hints geladen:', hints.length, 'Bytes');
        recordMonitorEvent('hook', `Proaktive KB-Hints geladen (~${Math.ceil(hints.length / 4)} Token)`, {
          projectName: null,
          hintSize: hints.length
        });
      }
    } catch (e) {
      ignoreFailure('Proaktive Session-Hints nicht verfügbar:', e);
    }
  },

  'agent-started': (p) => {
    const id = given(p.id) ?? newId();
    const type = mapAgentType(p.type, 'main');
    console.log('🤖 Agent gestartet:', id, type);
    const record: AgentRecord = {
      id,
      type,
      status: 'active',
      task: given(p.task) ?? 'Verarbeite...',
      startedAt: new Date(),
      toolCalls: [],
      depth: 0,
      key: newId()
    };
    if (given(p.model)) record.model = p.model;
    startAgent(record);
    isProcessing.set(true);
    processingPhase.set('thinking');
    // The daemon reports its sub-agents' starts under this name too: while an answer is being
    // written a start belongs to it and must not take the streamed text elsewhere. The answer's
    // message is the one the backend stores it as, in the session it was asked in.
    const asked = currentAnswer();
    if (!asked || asked.message || !asked.answerId) return;
    const message: UiMessage = {
      id: asked.answerId,
      role: 'assistant',
      content: '',
      timestamp: new Date(),
      agentId: id,
      backendStores: true
    };
    setAnswer({ ...asked, message });
    if (asked.sessionId === get(currentSessionId)) messages.update((list) => withAnswer(list, message));
  },

  'agent-stopped': (p) => {
    const id = p.id;
    console.log('⏹️ Agent gestoppt:', id);
    if (id !== undefined) stopAgents(id);
    // An answer ends when the backend says so ("answer-ended").
    if (!anyAgentActive()) idleUnlessAnswering();
  },

  'all-stopped': () => {
    console.log('⏹️ Alle Agents gestoppt');
    stopAgents();
    currentTool.set(null);
    idleUnlessAnswering();
  },

  'answer-started': (p) => {
    console.log('📨 Antwort begonnen:', p.answer_id);
    setAnswer({
      sessionId: p.session_id ?? null,
      answerId: p.answer_id,
      questionId: p.question_id,
      message: null,
      resultSeen: false,
      takenUp: false
    });
    if (p.question_id) markSent(p.question_id);
    // The backend stored the question as it sent it: the session list counts it now.
    if (p.session_id) storedMessage.set({ sessionId: p.session_id });
    isProcessing.set(true);
    processingPhase.set('thinking');
  },

  'answer-ended': (p) => {
    console.log('🏁 Antwort beendet:', p.answer_id, p.reason);
    endedLately.push(p.answer_id);
    if (endedLately.length > 10) endedLately.shift();
    const answer = currentAnswer();
    const sessionId = p.session_id ?? null;
    const shown = sessionId === get(currentSessionId);
    if (answer?.answerId === p.answer_id) {
      // The backend's text is the whole answer, as it stored it.
      let finished: UiMessage | null | undefined = answer.message;
      if (finished && p.text.trim()) finished = changeAnswerMessage((m) => ({ ...m, content: p.text }));
      else if (!finished && p.text.trim()) {
        finished = { id: p.answer_id, role: 'assistant', content: p.text, timestamp: new Date(), backendStores: true };
        const fresh = finished;
        if (shown) messages.update((list) => withAnswer(list, fresh));
      }
      if (finished && sessionId && finished.content.trim()) answerStored(sessionId, finished);
      endAnswer();
    } else if (!answer || !answer.answerId) {
      endAnswer();
    }
    // Stored in its session by the backend: the session list takes its count and totals.
    if (sessionId) storedMessage.set({ sessionId });
    // A daemon that went away stops nothing more of its own: its agents are over.
    if (p.reason === 'lost') stopAgents();
    if (p.notice && (shown || !sessionId)) {
      const notice: UiMessage = {
        id: p.notice_id ?? newId(),
        role: 'system',
        content: p.notice,
        timestamp: new Date(),
        backendStores: true
      };
      // Below the answer, above what still waits: the order in which they are stored.
      messages.update((list) => withAnswer(list, notice));
    }
  },

  'waiting-changed': (p) => {
    waitingVersion++;
    showWaiting(waitingFromRows(p));
  },

  'subagent-started': (p) => {
    const id = given(p.id) ?? newId();
    const type = mapAgentType(p.type, 'explore');
    const parentId = given(p.parentAgentId);
    console.log('🤖 Subagent gestartet:', id, type, '(Parent:', parentId, ')');
    processingPhase.set('subagent');
    // Of a repeated id, the newest record is the one running now.
    const parent = parentId === undefined ? undefined : newestAgent(parentId);
    const record: AgentRecord = {
      id,
      type,
      status: 'active',
      task: given(p.task) ?? 'Subagent-Aufgabe',
      startedAt: new Date(),
      toolCalls: [],
      ...(parentId !== undefined ? { parentAgentId: parentId } : {}),
      depth: parent ? parent.depth + 1 : 0,
      key: newId()
    };
    if (given(p.model)) record.model = p.model;
    startAgent(record);
  },

  'subagent-stopped': (p) => {
    console.log('⏹️ Subagent gestoppt:', p?.id, p?.success ? 'OK' : 'FEHLER');
    if (p.id !== undefined) stopAgents(p.id);
  },

  'tool-start': async (p) => {
    const tool = given(p.tool) ?? 'unknown';
    const input = p.input ?? {};
    console.log('🔧 Tool Start:', tool, p?.id);
    currentTool.set({ tool, input });
    processingPhase.set('tool-use');
    const owner = activeAgent();
    if (owner) {
      const call: ToolCallRecord = {
        id: given(p.id) ?? newId(),
        agentId: owner.id,
        tool,
        args: input,
        status: 'running',
        startedAt: new Date(),
        key: newId()
      };
      addToolCall(owner, call);
    }
    if (!isMainWindow()) return;
    fireHook('PreToolUse', { tool, input }, 'Hook pre-tool-use fehlgeschlagen:');
    let command: string | undefined;
    if (isObject(input)) command = text(input.command) ?? text(input.file_path);
    const asked = ++hintsAsked;
    try {
      const hints = await invoke('get_tool_hints', command === undefined ? { tool } : { tool, command });
      if (Array.isArray(hints) && hints.length && asked > hintsShown) {
        hintsShown = asked;
        activeKnowledgeHints.set(hints);
        console.log(
          '💡 Wissens-Hints geladen:',
          hints.map((h) => h.title)
        );
      }
    } catch (e) {
      ignoreFailure('Wissens-Hints nicht verfügbar:', e);
    }
  },

  'tool-end': (p) => {
    // A call that does not say it succeeded failed.
    const success = p.success === true;
    const tool = given(p.tool) ?? 'unknown';
    const output = p.output;
    console.log('✅ Tool Ende:', p?.id, success ? 'OK' : 'FEHLER');
    currentTool.set(null);
    processingPhase.set('thinking');
    const done = completeToolCall(given(p.id), output, !success);
    if (!isMainWindow()) return;
    fireHook(
      'PostToolUse',
      { tool, success, hasOutput: output != null && output !== '' },
      'Hook post-tool-use fehlgeschlagen:'
    );
    // The output may be anything; only a text tells which error it was.
    if (!success && typeof output === 'string' && output.length) {
      void checkKnownProblem(given(p.id) ?? done?.id, tool, output);
      void trackError(tool, output);
    }
  },

  'claude-text': (p) => {
    processingPhase.set('streaming');
    if (p.text !== undefined) appendStreamText(p.text);
  },

  'claude-result': (p, sent) => {
    // Any number counts the answer, also one JSON holds but a double cannot (1e400 reads as
    // Infinity, which the read payload leaves out); only a finite cost adds to the totals.
    const sentCost = sentMember(sent, 'cost');
    const cost = typeof sentCost === 'number' ? sentCost : undefined;
    console.log('📊 Ergebnis:', {
      cost: cost ? `$${cost.toFixed(4)}` : '-',
      tokens: p?.tokens,
      model: p?.model,
      session_id: p?.session_id
    });
    // The answer belongs to the session it was asked in; one this page never saw begin, to the one
    // shown. The backend stores it and counts it there.
    const answer = currentAnswer();
    const sessionId = answer ? answer.sessionId : get(currentSessionId);
    const shown = sessionId === get(currentSessionId);
    let finished: UiMessage | undefined;
    if (answer) {
      finished = changeAnswerMessage((target) => {
        const resultText = p.text ?? '';
        // A taken-up answer may have missed or doubled a piece around the reload: the result's
        // own text, when it has one, is the whole answer.
        const content =
          answer.takenUp && resultText.trim() ? resultText : target.content.trim() ? target.content : resultText;
        return given(p.model) ? { ...target, content, model: p.model! } : { ...target, content };
      });
      markResultSeen();
    }
    if (given(p.model)) currentModel.set(p.model!);

    // The totals shown are those of the session shown: they grow only when the answer is its
    // own, at once, so that no result is counted from an older sum.
    const tokens = p.tokens ?? undefined;
    if ((tokens || cost !== undefined) && shown) {
      const input = count(tokens?.input);
      const output = count(tokens?.output);
      sessionStats.update((before) => ({
        totalTokensIn: before.totalTokensIn + input,
        totalTokensOut: before.totalTokensOut + output,
        totalCost: before.totalCost + num(cost),
        messageCount: before.messageCount + 1
      }));
      if (input) contextUsage.update((u) => ({ ...u, inputTokens: input, outputTokens: output }));
    }

    if (finished && finished.content.trim() && isMainWindow())
      presentPlan(finished.content).catch((e) => ignoreFailure('Plan-Präsentation fehlgeschlagen:', e));
  },

  'agents-stopped': () => {
    console.log('🛑 STOPP-Signal empfangen');
    stopAgents();
    toolCalls.set([]);
    currentTool.set(null);
    idleUnlessAnswering();
  },

  'mode-changed': (p) => {
    console.log('🔄 Agent-Modus geändert:', p?.mode);
    if (p.mode !== undefined) agentMode.set(p.mode);
  },

  monitor: (p, sent) => {
    // The monitor shows what the daemon did, also where it sent another type: a type or summary
    // is shown as its text (a number as its digits), a duration is any number, also one JSON
    // holds but a double cannot (1e400 reads as Infinity). The read payload leaves those out.
    const duration = sentMember(sent, 'durationMs');
    recordMonitorEvent(
      String(sentMember(sent, 'type') ?? 'debug'),
      String(sentMember(sent, 'summary') ?? ''),
      p.details ?? {},
      {
        agentId: given(p.agentId),
        durationMs: typeof duration === 'number' ? duration : undefined,
        error: given(p.error)
      }
    );
  }
} satisfies { [E in keyof Events]?: Handler<E> };

type WiredEvent = keyof typeof handlers;

/** The events the wiring subscribes, in the order it does. */
export const WIRED_EVENTS = Object.keys(handlers) as WiredEvent[];

function deliver<E extends WiredEvent>(event: E, sent: unknown) {
  // Streamed text gathered from earlier events of the same delivery lands before anything else
  // changes the answer.
  if (event !== 'claude-text') flushStreamText();
  const handler = handlers[event] as Handler<E>;
  try {
    // A daemon event's payload is read into its type here, once.
    const running = handler(readPayload(event, sent), sent);
    if (running) running.catch((e) => handlerFault(event, e));
  } catch (e) {
    handlerFault(event, e);
  }
}

// The handlers catch the failures they expect; anything else they throw is a fault of the page,
// reported as its error, and the other events are still handled.
function handlerFault(event: string, e: unknown) {
  console.error(`Fehler im Event-Handler ${event}:`, e);
  if (typeof reportError === 'function') reportError(e);
}

const wired: EventHandlers = Object.fromEntries(
  WIRED_EVENTS.map((event) => [event, (e: IpcEvent<unknown>) => deliver(event, e.payload)])
);

async function dropSubscriptions() {
  const old = subscription;
  subscription = null;
  await old?.();
}

/**
 * Starts the wiring; a second start replaces the first, never doubling a handler. `onAsked` hears
 * when this start has asked for its subscriptions (never, when a later start took its place). The
 * shell serves a page's calls in their order, so what the page asks for after them is read with
 * every listener in place, before their answers are back.
 */
export async function initEventListeners(onAsked?: () => void): Promise<void> {
  console.log('🎧 Initialisiere Event-Listener...');
  const mine = ++generation;
  await dropSubscriptions();
  if (mine !== generation) return;
  // The stored monitor events load meanwhile: live ones heard first stay after them.
  const stored = loadMonitorEvents(500);
  subscription = subscribe(wired);
  onAsked?.();
  await Promise.all([subscription.ready, stored]);
  if (mine === generation) console.log('✅ Event-Listener initialisiert');
}

/** Removes every subscription of the wiring. */
export async function stopEventListeners(): Promise<void> {
  generation++;
  await dropSubscriptions();
}
