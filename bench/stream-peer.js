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
//
// Other requests get no answer; the connection greets with "ready".
'use strict';

const fs = require('fs');
const net = require('net');

const argv = process.argv.slice(2);
const socketPath = argv[argv.indexOf('--socket') + 1];
fs.writeFileSync(socketPath.replace(/\.sock$/, '.pid'), String(process.pid));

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
