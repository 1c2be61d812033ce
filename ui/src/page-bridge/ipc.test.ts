import { describe, expect, it, vi } from 'vitest';
import { createIpc, fetchParkedReply, installIpc } from './ipc';
import { IPC_GLOBAL, type IpcEvent, type PageIpc, type ReplyChannel } from './types';

// The shell's side of the message handler: every message is kept, the answer comes from `answer`.
function channel(answer: (message: string) => Promise<unknown>) {
  const sent: string[] = [];
  const ch: ReplyChannel = {
    postMessage(message) {
      sent.push(message);
      return answer(message);
    }
  };
  return { ch, sent };
}

// The shell's answers as WebKit hands them to the page: one text, as the channel's error.
const answer = {
  value: (json: string) => Promise.reject(new Error('\u0002' + json)),
  parked: (token: string) => Promise.reject(new Error('\u0001' + token)),
  error: (text: string) => Promise.reject(new Error('\u0003' + text))
};

// A shell that hands out listener ids 1, 2, … and answers everything else with "null".
function eventShell() {
  let next = 1;
  return channel((m) => answer.value(m.split('\n')[1] === 'plugin:event|listen' ? String(next++) : 'null'));
}

const config = { token: 'tok', label: 'main' };

describe('invoke', () => {
  it('fetches a parked reply by its token and answers its value', async () => {
    const { ch } = channel(() => answer.parked('abc-123'));
    const fetched: string[] = [];
    const ipc = createIpc(ch, config, async (token) => {
      fetched.push(token);
      return [{ id: 'm1' }];
    });
    expect(await ipc.invoke('load_messages', { sessionId: 's' })).toEqual([{ id: 'm1' }]);
    expect(fetched).toEqual(['abc-123']);
  });

  it('fails a call whose parked reply is gone with the fetch error', async () => {
    const { ch } = channel(() => answer.parked('gone'));
    const ipc = createIpc(ch, config, () => Promise.reject('Antwort nicht mehr verfügbar'));
    await expect(ipc.invoke('load_messages')).rejects.toBe('Antwort nicht mehr verfügbar');
  });

  it('unpacks the gzip body of a parked reply, Latin-1 text, and parses it; a reply gone fails with the German text', async () => {
    const value = [{ id: 'm1', content: 'äöü ÿ\u00a0 € \u0085 😀 "\n\t' }];
    // The shell's form: every character up to U+00FF but the C1 controls as one byte, the others escaped.
    const text = JSON.stringify(value).replace(
      /[\u0080-\u009f\u0100-\uffff]/g,
      (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0')
    );
    const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
    const urls: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      urls.push(url);
      if (url.endsWith('gone')) return new Response('Not found', { status: 404 });
      const packed = new Blob([bytes]).stream().pipeThrough(new CompressionStream('gzip'));
      return new Response(packed, { headers: { 'Content-Type': 'application/gzip' } });
    });
    try {
      expect(await fetchParkedReply('a b')).toEqual(value);
      await expect(fetchParkedReply('gone')).rejects.toBe('Antwort nicht mehr verfügbar');
      expect(urls).toEqual(['/__reply/a%20b', '/__reply/gone']);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('sends token, command and arguments as lines', async () => {
    const { ch, sent } = channel(() => answer.value('{"ok":1}'));
    const ipc = createIpc(ch, config);
    expect(await ipc.invoke('save', { a: [1, 'ü\n'] })).toEqual({ ok: 1 });
    await ipc.invoke('plain');
    await ipc.invoke('fn', () => 1);
    expect(sent).toEqual(['tok\nsave\n{"a":[1,"ü\\n"]}', 'tok\nplain\n{}', 'tok\nfn\nnull']);
  });

  it.each([
    ['"text"', 'text'],
    ['[1,2]', [1, 2]],
    ['null', null],
    ['', null],
    ['42', 42],
    ['false', false]
  ])('reads the answer %j', async (json, value) => {
    const ipc = createIpc(channel(() => answer.value(json)).ch, config);
    expect(await ipc.invoke('x')).toEqual(value);
  });

  it("reads WebKit's own answer to a call left unanswered as null", async () => {
    const ipc = createIpc(channel(async () => undefined).ch, config);
    expect(await ipc.invoke('x')).toBeNull();
  });

  it("rejects with the shell's error text, or with WebKit's own", async () => {
    const ipc = createIpc(
      channel(async (m) => {
        if (m.includes('\nshell\n')) return answer.error('Befehl fehlgeschlagen');
        // An error text that starts like another kind of answer is still an error.
        if (m.includes('\nlookalike\n')) return answer.error('\u0002{"ok":1}');
        if (m.includes('\nstring\n')) throw 'kein Handler';
        throw new Error('kaputt');
      }).ch,
      config
    );
    await expect(ipc.invoke('shell')).rejects.toBe('Befehl fehlgeschlagen');
    await expect(ipc.invoke('lookalike')).rejects.toBe('\u0002{"ok":1}');
    await expect(ipc.invoke('string')).rejects.toBe('kein Handler');
    await expect(ipc.invoke('error')).rejects.toBe('kaputt');
  });

  it('rejects what cannot be sent without sending it', async () => {
    const { ch, sent } = channel(() => answer.value('null'));
    const ipc = createIpc(ch, config);
    await expect(ipc.invoke('big', { n: 1n })).rejects.toSatisfy((e) => typeof e === 'string' && e.length > 0);
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(ipc.invoke('cyclic', cyclic)).rejects.toSatisfy((e) => typeof e === 'string');
    expect(sent).toEqual([]);
    await expect(createIpc(undefined, config).invoke('x')).rejects.toBe('Keine Verbindung zur Anwendung');
  });
});

describe('events', () => {
  it('delivers to the listeners of the event, in subscription order, until they unlisten', async () => {
    const { ch, sent } = eventShell();
    const ipc = createIpc(ch, config);
    const seen: Array<[string, IpcEvent<unknown>]> = [];
    const a = await ipc.listen('tick', (e) => seen.push(['a', e]));
    const b = await ipc.listen('tick', (e) => seen.push(['b', e]));
    await ipc.listen('other', (e) => seen.push(['o', e]));
    expect([a, b]).toEqual([1, 2]);

    ipc.__deliver('tick', '{"n":1}');
    ipc.__deliver('nobody', '1');
    ipc.__deliver('tick', 'not json');
    expect(seen).toEqual([
      ['a', { event: 'tick', id: 1, payload: { n: 1 } }],
      ['b', { event: 'tick', id: 2, payload: { n: 1 } }],
      ['a', { event: 'tick', id: 1, payload: 'not json' }],
      ['b', { event: 'tick', id: 2, payload: 'not json' }]
    ]);

    await ipc.unlisten(a);
    await ipc.unlisten(a); // unknown by now: nothing is sent
    seen.length = 0;
    ipc.__deliver('tick', '2');
    expect(seen).toEqual([['b', { event: 'tick', id: 2, payload: 2 }]]);
    // A payload the shell wrote as a value reaches the handlers as it is, not parsed again.
    seen.length = 0;
    ipc.__deliverValue('tick', '{"n":1}');
    ipc.__deliverValue('tick', { n: [1] });
    ipc.__deliverValue('nobody', 1);
    expect(seen).toEqual([
      ['b', { event: 'tick', id: 2, payload: '{"n":1}' }],
      ['b', { event: 'tick', id: 2, payload: { n: [1] } }]
    ]);
    expect(sent.slice(3)).toEqual(['tok\nplugin:event|unlisten\n{"event":"tick","eventId":1}']);
    expect(sent[0]).toBe('tok\nplugin:event|listen\n{"event":"tick"}');
  });

  it('hands events that came while the subscription was in flight to the new listener', async () => {
    const ipc = createIpc(eventShell().ch, config);
    const seen: unknown[] = [];
    const listening = ipc.listen('slide', (e) => seen.push(e.payload));
    ipc.__deliver('slide', '{"n":1}'); // before the shell's answer
    const id = await listening;
    ipc.__deliver('slide', '{"n":2}');
    expect(seen).toEqual([{ n: 1 }, { n: 2 }]);
    await ipc.unlisten(id);
    ipc.__deliver('slide', '3');
    expect(seen).toHaveLength(2);
  });

  it('keeps delivering when a handler throws or unlistens during delivery', async () => {
    const ipc = createIpc(eventShell().ch, config);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: string[] = [];
    let first = 0;
    first = await ipc.listen('e', () => {
      seen.push('first');
      void ipc.unlisten(first);
      throw new Error('boom');
    });
    await ipc.listen('e', () => seen.push('second'));
    ipc.__deliver('e', 'null');
    ipc.__deliver('e', 'null');
    expect(seen).toEqual(['first', 'second', 'second']);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  it("reports a handler's fault as the page's error where the page can", async () => {
    const ipc = createIpc(eventShell().ch, config);
    const reported: unknown[] = [];
    vi.stubGlobal('reportError', (e: unknown) => reported.push(e));
    const boom = new Error('boom');
    await ipc.listen('e', () => {
      throw boom;
    });
    ipc.__deliver('e', 'null');
    vi.unstubAllGlobals();
    expect(reported).toEqual([boom]);
  });

  it('emits with null for a missing payload and refuses a missing handler', async () => {
    const { ch, sent } = eventShell();
    const ipc = createIpc(ch, config);
    await ipc.emit('a');
    await ipc.emit('b', { x: 1 });
    expect(sent).toEqual([
      'tok\nplugin:event|emit\n{"event":"a","payload":null}',
      'tok\nplugin:event|emit\n{"event":"b","payload":{"x":1}}'
    ]);
    await expect(ipc.listen('a', undefined as never)).rejects.toBe('Kein Handler angegeben');
    expect(sent).toHaveLength(2);
  });
});

describe('installIpc', () => {
  it('installs a frozen, hidden bridge once, on the message handler of the page', async () => {
    const { ch, sent } = channel(() => answer.value('7'));
    const host: Record<string, unknown> = { webkit: { messageHandlers: { tandrel: ch } } };
    installIpc(host, { token: 't1', label: 'chat-detached' });
    installIpc(host, { token: 't2', label: 'other' });
    const ipc = host[IPC_GLOBAL] as PageIpc;
    expect(ipc.label).toBe('chat-detached');
    expect(Object.isFrozen(ipc)).toBe(true);
    expect(Object.keys(host)).toEqual(['webkit']);
    expect(() => {
      host[IPC_GLOBAL] = {};
    }).toThrow(TypeError);
    expect(await ipc.invoke('x')).toBe(7);
    expect(sent).toEqual(['t1\nx\n{}']);
  });

  it('rejects every call on a page without the message handler', async () => {
    const host: Record<string, unknown> = {};
    installIpc(host, config);
    await expect((host[IPC_GLOBAL] as PageIpc).invoke('x')).rejects.toBe('Keine Verbindung zur Anwendung');
  });
});
