#!/usr/bin/env node
// Test peer for the bridge tests: a small stand-in that speaks the daemon's JSON-lines protocol.
//
//   node [node options] protocol-peer.js --socket <path>   listen on a Unix socket (pid file beside it)
//   node [node options] protocol-peer.js                   speak over stdin/stdout
//
// Environment (all optional):
//   PEER_SCRIPT    JSON file, re-read for every connection and request:
//                  { "onConnect": [actions], "on": { "<command>": [actions], "message:<text>": [actions] },
//                    "default": [actions], "noSocket": bool, "writePid": bool, "stderr": "text",
//                    "ignoreTerm": bool (keep running on SIGTERM, as a daemon slow to end) }
//   PEER_LOG       every request line is appended here byte for byte (plus "\n")
//   PEER_PIDS      this process's pid is appended here at start (so tests can end every peer)
//   PEER_PID_FILE  the pid file (default: the socket path with ".sock" replaced by ".pid")
//   PEER_SIGNALS   a line "SIGTERM" is appended here for every SIGTERM received
//
// SIGUSR1: every connection reads again (after "stopReading") and gets the event "peer-resumed".
//
// Actions, run in order for a request (or a new connection):
//   {"event": name, "payload": value}   an event line; the string "$id" in the payload becomes the request id
//   {"response": value}                 a response line for the request's id
//   {"echo": true}                      the event "peer-request" with the parsed request as payload
//   {"raw": text} / {"rawHex": hex}     bytes written exactly as given (no line feed added)
//   {"stderr": text} / {"stderrHex": hex}  bytes written to standard error as given (no line feed
//                                       added), with no handler of its own: a closed pipe ends the peer
//   {"close": true}                     end this connection (child mode: close stdout)
//   {"stopReading": true}               stop reading requests on this connection
//   {"closeOthers": true}               end every other connection of the socket
//   {"exit": code, "keepSocket": bool}  end the process (the socket file is removed unless keepSocket)
'use strict';

const fs = require('fs');
const net = require('net');

const argv = process.argv.slice(2);
const socketIndex = argv.indexOf('--socket');
const socketPath = socketIndex >= 0 ? argv[socketIndex + 1] : null;
const env = process.env;
let listening = false;
const links = new Set();  // open connections (the one stdio link in child mode)

if (env.PEER_PIDS) fs.appendFileSync(env.PEER_PIDS, `${process.pid}\n`);

function loadScript() {
  if (!env.PEER_SCRIPT) return {};
  try {
    return JSON.parse(fs.readFileSync(env.PEER_SCRIPT, 'utf8'));
  } catch (e) {
    process.stderr.write(`peer script unreadable: ${e.message}\n`);
    return {};
  }
}

function substitute(value, id) {
  if (value === '$id') return id;
  if (Array.isArray(value)) return value.map((v) => substitute(v, id));
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = substitute(v, id);
    return out;
  }
  return value;
}

function removeSocket() {
  if (listening && socketPath) {
    try {
      fs.unlinkSync(socketPath);
    } catch (_) {}
  }
}

// link: { write(Buffer|string), close(), stopReading(), resumeReading() }
function runActions(link, actions, request) {
  const id = request && typeof request.id === 'string' ? request.id : null;
  for (const a of actions || []) {
    if ('event' in a) {
      const msg = { type: 'event', event: a.event };
      if ('payload' in a) msg.payload = substitute(a.payload, id);
      link.write(JSON.stringify(msg) + '\n');
    } else if ('response' in a) {
      link.write(JSON.stringify({ type: 'response', id, result: a.response }) + '\n');
    } else if (a.echo) {
      link.write(JSON.stringify({ type: 'event', event: 'peer-request', payload: request }) + '\n');
    } else if ('raw' in a) {
      link.write(Buffer.from(a.raw, 'utf8'));
    } else if ('rawHex' in a) {
      link.write(Buffer.from(a.rawHex, 'hex'));
    } else if ('stderr' in a) {
      process.stderr.write(Buffer.from(a.stderr, 'utf8'));
    } else if ('stderrHex' in a) {
      process.stderr.write(Buffer.from(a.stderrHex, 'hex'));
    } else if (a.close) {
      link.close();
      return;
    } else if (a.stopReading) {
      link.stopReading();
    } else if (a.closeOthers) {
      for (const other of links) if (other !== link) other.close();
    } else if ('exit' in a) {
      if (!a.keepSocket) removeSocket();
      process.exit(a.exit);
    }
  }
}

function actionsFor(script, request) {
  const on = script.on || {};
  if (request && typeof request.message === 'string' && on[`message:${request.message}`])
    return on[`message:${request.message}`];
  if (request && typeof request.command === 'string' && on[request.command]) return on[request.command];
  return script.default || [];
}

// Cuts the incoming bytes into lines and answers each request.
function serve(link, input) {
  runActions(link, loadScript().onConnect, null);
  let pending = Buffer.alloc(0);
  input.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    let nl;
    while ((nl = pending.indexOf(0x0a)) >= 0) {
      const line = pending.subarray(0, nl);
      pending = pending.subarray(nl + 1);
      if (env.PEER_LOG) fs.appendFileSync(env.PEER_LOG, Buffer.concat([line, Buffer.from('\n')]));
      let request = null;
      try {
        request = JSON.parse(line.toString('utf8'));
      } catch (e) {
        process.stderr.write(`peer: unreadable request: ${e.message}\n`);
        continue;
      }
      runActions(link, actionsFor(loadScript(), request), request);
    }
  });
}

process.on('SIGUSR1', () => {
  for (const link of links) {
    link.resumeReading();
    link.write(JSON.stringify({ type: 'event', event: 'peer-resumed', payload: {} }) + '\n');
  }
});

process.on('SIGTERM', () => {
  if (env.PEER_SIGNALS) fs.appendFileSync(env.PEER_SIGNALS, 'SIGTERM\n');
  if (loadScript().ignoreTerm) return;
  removeSocket();
  process.exit(0);
});

const startScript = loadScript();
if (startScript.stderr) process.stderr.write(startScript.stderr + '\n');

if (socketPath) {
  if (startScript.writePid !== false) {
    const pidFile = env.PEER_PID_FILE || socketPath.replace(/\.sock$/, '.pid');
    fs.writeFileSync(pidFile, String(process.pid));
  }
  if (startScript.noSocket) {
    setInterval(() => {}, 1 << 30);  // stays alive without a socket
  } else {
    try {
      fs.unlinkSync(socketPath);
    } catch (_) {}
    const server = net.createServer((socket) => {
      socket.on('error', () => {});
      const link = {
        write: (data) => socket.write(data),
        close: () => socket.end(),
        stopReading: () => socket.pause(),
        resumeReading: () => socket.resume(),
      };
      links.add(link);
      socket.on('close', () => links.delete(link));
      serve(link, socket);
    });
    listening = true;
    server.listen(socketPath);
  }
} else {
  let keepAlive = null;
  process.stdout.on('error', () => {});
  const link = {
    write: (data) => process.stdout.write(data),
    close: () => process.stdout.end(),
    // A paused stdin does not keep the process alive; the timer does, until it reads again.
    stopReading: () => {
      process.stdin.pause();
      if (!keepAlive) keepAlive = setInterval(() => {}, 1 << 30);
    },
    resumeReading: () => {
      process.stdin.resume();
      if (keepAlive) clearInterval(keepAlive);
      keepAlive = null;
    },
  };
  links.add(link);
  serve(link, process.stdin);
  process.stdin.on('end', () => process.exit(0));
}
