#!/usr/bin/env node
// Test update server for the self-update tests: two HTTPS servers on loopback.
//
//   node update-server.js --cert <pem> --key <pem> --root <dir> --owner <name> --token <hex> --log <file>
//
// The first serves /api/packages/<owner>/generic/tandrel/latest/<file> from <root> (read anew
// for every request) and answers 401 unless the request carries Basic <owner>:<token>; 404 for
// anything else. How a file goes out is its mode: the word before the first "-" of its name, or
// the text of a file "<name>.mode" beside it (so that "update.json" can have one too).
//   chunked  in several pieces without a Content-Length;
//   held     the first half, and the rest only once a file "<name>.release" appears beside it;
//   broken   the length announced, and the connection broken after half of it;
//   silent   never answered at all;
//   trickle  without a Content-Length, four bytes a second;
//   endless  without a Content-Length, bytes without end (no file needed).
// ".../latest/redirect/<file>" answers 302 to the same file on the second
// server, ".../latest/redirect-http/<file>" 302 to a plain-http address. The second server serves
// the same files without asking for credentials. Every request is appended to <log> as one JSON
// line {"server": "main"|"second", "path", "authorization": header or null}.
// Prints "READY <main port> <second port>" once both listen.
'use strict';

const fs = require('fs');
const https = require('https');
const path = require('path');

const argv = process.argv.slice(2);
const opt = (name) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : undefined;
};
const root = opt('--root');
const owner = opt('--owner');
const token = opt('--token');
const logFile = opt('--log');
const tls = { cert: fs.readFileSync(opt('--cert')), key: fs.readFileSync(opt('--key')) };
const prefix = `/api/packages/${owner}/generic/tandrel/latest/`;
const expectedAuth = 'Basic ' + Buffer.from(`${owner}:${token}`).toString('base64');
let secondPort = 0;

function record(server, req) {
  const line = JSON.stringify({ server, path: req.url, authorization: req.headers.authorization ?? null });
  fs.appendFileSync(logFile, line + '\n');
}

const modes = ['chunked', 'held', 'broken', 'silent', 'trickle', 'endless'];

function modeOf(name) {
  const modeFile = path.join(root, name + '.mode');
  if (!name.includes('/') && fs.existsSync(modeFile)) return fs.readFileSync(modeFile, 'utf8').trim();
  const prefix = name.split('-')[0];
  return modes.includes(prefix) && name.includes('-') ? prefix : '';
}

function serveFile(res, name) {
  const mode = modeOf(name);
  if (mode === 'silent') return;
  if (mode === 'endless') {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    const piece = Buffer.alloc(65536, 0x55);
    let open = true;
    res.on('close', () => { open = false; });
    const more = () => {
      while (open && res.write(piece)) {}
      if (open) res.once('drain', more);
    };
    more();
    return;
  }
  const file = path.join(root, name);
  if (name.includes('/') || name.startsWith('.') || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
    return;
  }
  const body = fs.readFileSync(file);
  if (mode === 'broken') {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    res.write(body.subarray(0, Math.floor(body.length / 2)), () => setTimeout(() => res.socket.destroy(), 50));
    return;
  }
  if (mode === 'held') {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    const half = Math.floor(body.length / 2);
    res.write(body.subarray(0, half));
    const wait = setInterval(() => {
      if (!fs.existsSync(file + '.release')) return;
      clearInterval(wait);
      res.end(body.subarray(half));
    }, 50);
    return;
  }
  if (mode === 'trickle') {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    let at = 0;
    const tick = setInterval(() => {
      if (at >= body.length) {
        clearInterval(tick);
        return res.end();
      }
      res.write(body.subarray(at, at + 1));
      at += 1;
    }, 250);
    res.on('close', () => clearInterval(tick));
    return;
  }
  if (mode === 'chunked') {
    // No length announced: Node sends the body chunked.
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    const step = Math.max(1, Math.ceil(body.length / 4));
    let at = 0;
    const next = () => {
      if (at >= body.length) return res.end();
      res.write(body.subarray(at, at + step));
      at += step;
      setTimeout(next, 5);
    };
    next();
    return;
  }
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
  res.end(body);
}

const main = https.createServer(tls, (req, res) => {
  record('main', req);
  if (!req.url.startsWith(prefix)) {
    res.writeHead(404);
    return res.end('not found');
  }
  if (req.headers.authorization !== expectedAuth) {
    res.writeHead(401, { 'WWW-Authenticate': 'Basic realm="packages"' });
    return res.end('unauthorized');
  }
  const rest = req.url.slice(prefix.length);
  if (rest.startsWith('redirect/')) {
    res.writeHead(302, { Location: `https://127.0.0.1:${secondPort}${prefix}${rest.slice('redirect/'.length)}` });
    return res.end();
  }
  if (rest.startsWith('redirect-http/')) {
    res.writeHead(302, { Location: `http://127.0.0.1:${secondPort}${prefix}${rest.slice('redirect-http/'.length)}` });
    return res.end();
  }
  serveFile(res, rest);
});

const second = https.createServer(tls, (req, res) => {
  record('second', req);
  if (!req.url.startsWith(prefix)) {
    res.writeHead(404);
    return res.end('not found');
  }
  serveFile(res, req.url.slice(prefix.length));
});

main.listen(0, '127.0.0.1', () => {
  second.listen(0, '127.0.0.1', () => {
    secondPort = second.address().port;
    process.stdout.write(`READY ${main.address().port} ${secondPort}\n`);
  });
});
process.on('SIGTERM', () => process.exit(0));
