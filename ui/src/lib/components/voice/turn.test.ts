import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { quietConsole, settle, type CommandFn, type FakeShell } from '$lib/tests/fake-shell';
import { bootStores, deliverEach, endStores, type Stores } from '$lib/tests/stores';

type Turn = typeof import('./turn');

let shell: FakeShell;
let s: Stores;
let turn: Turn;

// The stores and their event wiring over a fake shell, with the chat panel's watchers running.
async function boot(commands: Record<string, CommandFn> = {}, sessionId: string | null = 'S1') {
  ({ shell, s } = await bootStores(commands, { sessionId }));
  turn = await import('./turn');
  shell.calls.length = 0;
}

const sent = () => shell.called('send_message').map((c) => c[1].message);
const chat = () => get(s.messages).map((m) => `${m.role}:${m.content}${m.queued ? ' (wartet)' : ''}`);
const turnListeners = () =>
  shell.listenerCount('answer-started') + shell.listenerCount('answer-ended') + shell.listenerCount('waiting-changed');
// The question id the backend got with the message `text`.
const questionOf = (text: string) => shell.called('send_message').find((c) => c[1].message === text)![1].messageId;

const deliver = (...events: Array<[string, unknown]>) => deliverEach(shell, events);

// The backend's answer to the question `question`: its begin, the daemon's events, its end.
const answer = (question: string, text: string, stored = text): Array<[string, unknown]> => [
  ['answer-started', { answer_id: `A-${question}`, question_id: question, session_id: 'S1' }],
  ['agent-started', { id: 'a1', type: 'main' }],
  ['claude-text', { text }],
  ['claude-result', { text: '' }],
  ['agent-stopped', { id: 'a1' }],
  ['all-stopped', null],
  [
    'answer-ended',
    {
      answer_id: `A-${question}`,
      question_id: question,
      session_id: 'S1',
      text: stored,
      reason: 'result',
      notice_id: null,
      notice: null
    }
  ]
];
const waiting = (...rows: Array<[string, string]>): [string, unknown] => [
  'waiting-changed',
  rows.map(([id, message]) => ({ id, message, session_id: 'S1', created_at: '2026-01-04T09:05:00.000+01:00' }))
];

let baseline = 0;
beforeEach(quietConsole);
afterEach(async () => {
  await endStores();
  vi.restoreAllMocks();
});

describe('a turn of the conversation', () => {
  it('sends at once while the chat is idle and answers the reply to its own question', async () => {
    await boot();
    baseline = turnListeners();
    const reply = turn.sendAndAwaitAnswer('Wie spät ist es?');
    await settle();
    expect(sent()).toEqual(['Wie spät ist es?']);
    expect(get(s.isProcessing)).toBe(true);
    // The end of an answer to another question is not this one's.
    await deliver(...answer('andere', 'Fremd'));
    await deliver(...answer(questionOf('Wie spät ist es?'), ' Kurz nach zwölf. '));
    expect(await reply).toBe('Kurz nach zwölf.');
    expect(turnListeners()).toBe(baseline);
  });

  it('waits in the waiting list while a typed question is answered, and takes only its own answer', async () => {
    await boot();
    baseline = turnListeners();
    s.currentInput.set('Getippte Frage');
    await s.sendInput();
    const typed = questionOf('Getippte Frage');
    await deliver(...answer(typed, 'Erste Antwort').slice(0, 3));

    const reply = turn.sendAndAwaitAnswer('Gesprochene Frage');
    await settle();
    const spoken = questionOf('Gesprochene Frage');
    await deliver(waiting([spoken, 'Gesprochene Frage']));
    expect(get(s.messageQueue)).toEqual(['Gesprochene Frage']);
    expect(chat()).toEqual(['user:Getippte Frage', 'assistant:Erste Antwort', 'user:Gesprochene Frage (wartet)']);

    // The typed question's answer ends: that end is not the spoken question's answer.
    await deliver(...answer(typed, 'Erste Antwort').slice(3));
    let settled = false;
    void reply.then(() => (settled = true));
    await settle();
    expect(settled).toBe(false);

    await deliver(
      ...answer(spoken, 'Zweite Antwort').slice(0, 1),
      waiting(),
      ...answer(spoken, 'Zweite Antwort').slice(1)
    );
    expect(await reply).toBe('Zweite Antwort');
    expect(turnListeners()).toBe(baseline);
  });

  it('a waiting question dropped without being sent ends the wait without an answer', async () => {
    await boot();
    baseline = turnListeners();
    s.isProcessing.set(true);
    const reply = turn.sendAndAwaitAnswer('Gesprochen');
    await settle();
    const id = questionOf('Gesprochen');
    await deliver(waiting([id, 'Gesprochen']), waiting());
    expect(await reply).toBeNull();
    expect(turnListeners()).toBe(baseline);
  });

  it('a failed send rejects, ends the working state and leaves no subscription behind', async () => {
    await boot({
      send_message: () => {
        throw 'Bridge nicht verbunden';
      }
    });
    baseline = turnListeners();
    for (let i = 0; i < 3; i++) await expect(turn.sendAndAwaitAnswer('Hallo')).rejects.toBe('Bridge nicht verbunden');
    expect(get(s.isProcessing)).toBe(false);
    expect(turnListeners()).toBe(baseline);
  });

  it('the time limit and the end of the conversation end the wait without an answer', async () => {
    await boot();
    baseline = turnListeners();
    expect(await turn.sendAndAwaitAnswer('eins', { timeoutMs: 20 })).toBeNull();
    expect(turnListeners()).toBe(baseline);

    const conversation = new AbortController();
    const reply = turn.sendAndAwaitAnswer('zwei', { signal: conversation.signal });
    await settle();
    await deliver(...answer(questionOf('zwei'), 'Antwort').slice(0, 3));
    conversation.abort();
    expect(await reply).toBeNull();
    expect(turnListeners()).toBe(baseline);

    // Ended before the transcript arrived: still sent, but not waited for.
    expect(await turn.sendAndAwaitAnswer('drei', { signal: conversation.signal })).toBeNull();
    expect(sent()).toEqual(['eins', 'zwei', 'drei']);
    expect(turnListeners()).toBe(baseline);
  });

  it('a first turn with no session yet gets one, as a typed message does', async () => {
    await boot({ create_session: () => ({ id: 'NEU', title: 't' }) }, null);
    const reply = turn.sendAndAwaitAnswer('Erste gesprochene Frage');
    await settle();
    expect(get(s.currentSessionId)).toBe('NEU');
    expect(shell.called('send_message').map((c) => c[1])).toEqual([
      { message: 'Erste gesprochene Frage', sessionId: 'NEU', messageId: questionOf('Erste gesprochene Frage') }
    ]);
    await deliver(...answer(questionOf('Erste gesprochene Frage'), 'Gesprochene Antwort'));
    expect(await reply).toBe('Gesprochene Antwort');
  });

  it('an answer without text speaks nothing', async () => {
    await boot();
    const reply = turn.sendAndAwaitAnswer('Frage');
    await settle();
    await deliver(...answer(questionOf('Frage'), '', ''));
    expect(await reply).toBeNull();
  });
});
