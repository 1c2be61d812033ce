#!/usr/bin/env node
// Bridge daemon stand-in for the page benchmarks: it speaks the daemon's JSON-lines protocol on a
// Unix socket and answers a chat message "bench-stream <rate> <seconds> <tag>" with an answer
// streamed as text events at <rate> events per second for <seconds>, then the result. Every
// piece is "<tag>.<n>" and a space, every 40th ends a paragraph instead (as answers have them), so
// the page's final text shows whether a piece went missing.
//
// "bench-agents <count> <tag>" is answered with <count> agent events in a row, written at once:
// a main agent's start, sub-agent starts (under the main agent and under earlier sub-agents, a tree
// a few levels deep) with every fourth event a stop of an earlier sub-agent, the result, and the
// main agent's stop.
//
//   node stream-peer.js --socket <path>      (the pid file goes beside the socket)
//   node stream-peer.js --print-answer <bytes> <kind> <tag>   (writes that answer's text and ends)
//
// "bench-answer <bytes> <rate> <kind> <tag>" is answered with an answer of about <bytes> characters
// in pieces of 50, <rate> pieces per second: <kind> "rich" is Markdown of every kind of block
// (headings, paragraphs with inline marks, lists, code, tables, quotes), "plain" paragraphs of
// words of the same length. It starts with the line "Antwort <tag>" and ends with "Ende <tag>".
// Its numbered lists are written "1)", so that the page does not take the answer for a plan (and
// send it to the presentation window as slides).
//
// Other requests get no answer; the connection greets with "ready".
'use strict';

const fs = require('fs');
const net = require('net');

const argv = process.argv.slice(2);

const line = (event, payload) => JSON.stringify({ type: 'event', event, payload }) + '\n';

const piece = (tag, n) => `${tag}.${n}` + (n % 40 === 39 ? '\n\n' : ' ');

function stream(socket, rate, seconds, tag) {
  const total = Math.round(rate * seconds);
  const agent = 'bench-' + tag;
  socket.write(line('agent-started', { id: agent, type: 'main', task: 'Antwort' }));
  const started = process.hrtime.bigint();
  let sent = 0;
  // Whatever the timer's lateness, the pieces due by now go out together: the rate holds on average.
  const timer = setInterval(() => {
    const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
    const due = Math.min(total, Math.floor(elapsed * rate));
    let out = '';
    for (; sent < due; sent++) out += line('text', { text: piece(tag, sent) });
    if (out) socket.write(out);
    if (sent < total) return;
    clearInterval(timer);
    let all = '';
    for (let i = 0; i < total; i++) all += piece(tag, i);
    socket.write(
      line('result', {
        text: all,
        session_id: 'claude-' + agent,
        cost: 0.001,
        tokens: { input: 10, output: total },
        model: 'claude-sonnet-4-20250514'
      }) + line('agent-stopped', { id: agent })
    );
  }, 2);
}

function answerText(bytes, kind, tag) {
  const parts = [];
  let length = 0;
  for (let i = 0; length < bytes; i++) {
    const part =
      kind === 'rich'
        ? `## Abschnitt ${i}: Änderungen prüfen\n\nDie Funktion \`parse_${i}\` liest **jede Zeile** einmal; ` +
          `siehe [Doku](https://example.org/${i}) und *Hinweise*.\n\n` +
          `- Punkt ${i}a mit \`code\`\n- Punkt ${i}b\n  - tiefer, **fett**\n\n1) eins\n2) zwei\n\n` +
          '```ts\n' + `const wert${i} = lies(${i});\nif (wert${i} > 0) {\n  schreibe(wert${i});\n}\n` + '```\n\n' +
          `| Datei | Zeilen | Status |\n|---|---:|---|\n| a${i}.ts | ${i} | ✅ geändert |\n| b${i}.ts | ${i + 1} | ⏳ offen |\n\n` +
          `> Hinweis ${i}: Rückwärtskompatibilität bleibt erhalten.\n\n`
        : `Absatz ${i} ` + 'wort '.repeat(60) + `Schluss ${i}.\n\n`;
    parts.push(part);
    length += part.length;
  }
  return `Antwort ${tag}\n\n` + parts.join('') + `Ende ${tag}`;
}

function answer(socket, bytes, rate, kind, tag) {
  const text = answerText(bytes, kind, tag);
  const agent = 'bench-' + tag;
  socket.write(line('agent-started', { id: agent, type: 'main', task: 'Antwort' }));
  const started = process.hrtime.bigint();
  let sent = 0;
  const timer = setInterval(() => {
    const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
    const due = Math.min(text.length, Math.floor(elapsed * rate) * 50);
    let out = '';
    for (; sent < due; sent += 50) out += line('text', { text: text.slice(sent, sent + 50) });
    if (out) socket.write(out);
    if (sent < text.length) return;
    clearInterval(timer);
    socket.write(
      line('result', {
        text,
        session_id: 'claude-' + agent,
        cost: 0.001,
        tokens: { input: 10, output: text.length / 4 },
        model: 'claude-sonnet-4-20250514'
      }) + line('agent-stopped', { id: agent })
    );
  }, 2);
}

// The events of a bench-agents answer; the sub-agents' ids are "<tag>-s<n>".
function agents(socket, count, tag) {
  const main = 'bench-' + tag;
  let out = line('agent-started', { id: main, type: 'main', task: 'Viele Agents' });
  let started = 0;
  let stopped = 0;
  for (let i = 1; i < count - 1; i++) {
    if (i % 4 === 0 && stopped < started) {
      out += line('subagent-stopped', { id: `${tag}-s${stopped++}`, success: true });
    } else {
      // The parent: the main agent, or an earlier sub-agent whose own chain is short enough.
      const n = started++;
      const parent = n % 5 === 0 || n < 5 ? main : `${tag}-s${Math.floor(n / 5)}`;
      out += line('subagent-started', { id: `${tag}-s${n}`, parentAgentId: parent, type: 'Explore', task: `Teil ${n}` });
    }
    if (out.length > 65536) {
      socket.write(out);
      out = '';
    }
  }
  out += line('result', { text: `${started} Agents`, session_id: 'claude-' + main, cost: 0.001, tokens: { input: 10, output: 10 } });
  out += line('agent-stopped', { id: main });
  socket.write(out);
}

function serve() {
  const socketPath = argv[argv.indexOf('--socket') + 1];
  fs.writeFileSync(socketPath.replace(/\.sock$/, '.pid'), String(process.pid));
  try {
    fs.unlinkSync(socketPath);
  } catch (_) {}
  net
    .createServer((socket) => {
      socket.on('error', () => {});
      socket.write(line('ready', {}));
      let pending = '';
      socket.on('data', (chunk) => {
        pending += chunk.toString('utf8');
        let nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
          const text = pending.slice(0, nl);
          pending = pending.slice(nl + 1);
          let request;
          try {
            request = JSON.parse(text);
          } catch (_) {
            continue;
          }
          const m = typeof request.message === 'string' && /^bench-stream (\d+) ([\d.]+) (\S+)$/.exec(request.message);
          if (m) stream(socket, Number(m[1]), Number(m[2]), m[3]);
          const a = typeof request.message === 'string' && /^bench-agents (\d+) (\S+)$/.exec(request.message);
          if (a) agents(socket, Number(a[1]), a[2]);
          const r = typeof request.message === 'string' && /^bench-answer (\d+) (\d+) (rich|plain) (\S+)$/.exec(request.message);
          if (r) answer(socket, Number(r[1]), Number(r[2]), r[3], r[4]);
        }
      });
    })
    .listen(socketPath);

  process.on('SIGTERM', () => {
    try {
      fs.unlinkSync(socketPath);
    } catch (_) {}
    process.exit(0);
  });
}

if (argv[0] === '--print-answer') {
  // Exit only once the text is out: a pipe takes 64 KiB at a time, the rest is written later.
  process.stdout.write(answerText(Number(argv[1]), argv[2], argv[3]), () => process.exit(0));
} else {
  serve();
}
