#!/usr/bin/env node
// Test peer for the IDE connector: a small WebSocket server on 127.0.0.1 that plays the IDE
// extension. Written without libraries (only node's own net and crypto).
//
//   node ide-peer.js <port-file> [port]   listens (port 0 or none: any free port) and writes the port to <port-file>
//
// Every request's `command` decides the answer:
//   echo        result {raw: the request text as received, args}
//   ping        result "pong"
//   getStatus   result {openFile: "/src/main.rs", cursorLine: 42}
//   error       {id, result: 1, error: args.text or "kaputt"} (result and error both given)
//   nothing     {id, error: null} (no result)
//   hold        answered only by a later "flush"
//   flush       waits until args.expect requests are held, answers them newest first, then itself
//   junk        first bad JSON text, a binary frame, a reply with a numeric id, a reply with
//               an error that is a number, a reply with "id" twice, then the real answer
//   numericId   only {id: 7, result: 1}: the call never gets an answer
//   silent      no answer until "late"
//   late        answers every silent request now, then itself with their number
//   dup         answers twice with the same id, the second with result "second"
//   close       answers, then sends a close frame and ends the connection
//   headers     result: the opening handshake's header names, lower case
//   deep        result: a list nested args.levels deep ("[[[...]]]"), the id after it when args.idLast
//   nul         a reply with a raw NUL byte: inside its result text (args.at "text") or after it ("end")
//   clients     result: how many WebSocket clients are connected now
//   park        answered "parked" only by an "unpark", which may come over another connection
//   unpark      answers every parked request on its own connection, then itself with their number
//   badUtf8     a text frame whose payload is not UTF-8
//   oversized   the head of a text frame of 16 MiB + 1 bytes and a little of its payload
'use strict';

const net = require('net');
const crypto = require('crypto');
const fs = require('fs');

const portFile = process.argv[2];
const wantPort = Number(process.argv[3] || 0);

function frame(opcode, payload) {
  const body = Buffer.isBuffer(payload) ? payload : Buffer.from(payload, 'utf8');
  let head;
  if (body.length < 126) {
    head = Buffer.from([0x80 | opcode, body.length]);
  } else if (body.length < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(body.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(body.length), 2);
  }
  return Buffer.concat([head, body]);
}

let clients = 0;
const parked = [];

const server = net.createServer((sock) => {
  let buf = Buffer.alloc(0);
  let open = false;
  let headers = [];
  const held = [];
  const silent = [];
  let flushWaiting = null;
  const send = (obj) => sock.write(frame(1, typeof obj === 'string' ? obj : JSON.stringify(obj)));

  function onRequest(text) {
    let req;
    try {
      req = JSON.parse(text);
    } catch {
      return;
    }
    const id = req.id;
    switch (req.command) {
      case 'echo': return send({ id, result: { raw: text, args: req.args } });
      case 'ping': return send({ id, result: 'pong' });
      case 'getStatus': return send({ id, result: { openFile: '/src/main.rs', cursorLine: 42 } });
      case 'error': return send({ id, result: 1, error: req.args && typeof req.args.text === 'string' ? req.args.text : 'kaputt' });
      case 'nothing': return send({ id, error: null });
      case 'headers': return send({ id, result: headers });
      case 'deep': {
        const list = '['.repeat(req.args.levels) + ']'.repeat(req.args.levels);
        return send(req.args.idLast ? `{"result":${list},"id":"${id}"}` : `{"id":"${id}","result":${list}}`);
      }
      case 'nul':
        return send(req.args.at === 'text' ? `{"id":"${id}","result":"a\x00b"}` : `{"id":"${id}","result":1}\x00`);
      case 'clients': return send({ id, result: clients });
      case 'park':
        parked.push({ send, id });
        return;
      case 'unpark': {
        const n = parked.length;
        for (const p of parked.splice(0)) p.send({ id: p.id, result: 'parked' });
        return send({ id, result: n });
      }
      case 'badUtf8': return sock.write(frame(1, Buffer.from([0x22, 0xff, 0xfe, 0x22])));
      case 'oversized': {
        const head = Buffer.alloc(10);
        head[0] = 0x81;
        head[1] = 127;
        head.writeBigUInt64BE(BigInt(16 * 1024 * 1024 + 1), 2);
        return sock.write(Buffer.concat([head, Buffer.alloc(1024, 0x20)]));
      }
      case 'hold':
        held.push(req);
        return tryFlush();
      case 'flush':
        flushWaiting = req;
        return tryFlush();
      case 'junk':
        send('not json{');
        sock.write(frame(2, Buffer.from(JSON.stringify({ id, result: 'binary' }))));
        send({ id: 5, result: 'numeric' });
        send({ id, error: 3 });
        send(`{"id":"${id}","id":"${id}","result":"twice"}`);
        send(`{"id":"${id}","result":"trailing"} x`);
        return send({ id, result: 'real' });
      case 'numericId': return send({ id: 7, result: 1 });
      case 'silent':
        silent.push(req);
        return;
      case 'late': {
        const n = silent.length;
        while (silent.length) send({ id: silent.shift().id, result: 'late' });
        return send({ id, result: n });
      }
      case 'dup':
        send({ id, result: 'first' });
        return send({ id, result: 'second' });
      case 'close':
        send({ id, result: 'closing' });
        sock.write(frame(8, Buffer.from([0x03, 0xe8])));
        return setTimeout(() => sock.end(), 50);
      default: return send({ id, error: `unbekannt: ${req.command}` });
    }
  }

  function tryFlush() {
    if (!flushWaiting || held.length < (flushWaiting.args.expect || 0)) return;
    while (held.length) {
      const r = held.pop();
      send({ id: r.id, result: r.args });
    }
    send({ id: flushWaiting.id, result: 'flushed' });
    flushWaiting = null;
  }

  sock.on('data', (chunk) => {
    buf = Buffer.concat([buf, chunk]);
    if (!open) {
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      const lines = buf.subarray(0, end).toString().split('\r\n');
      buf = buf.subarray(end + 4);
      const h = {};
      for (const l of lines.slice(1)) {
        const i = l.indexOf(':');
        h[l.slice(0, i).trim().toLowerCase()] = l.slice(i + 1).trim();
      }
      headers = Object.keys(h).sort();
      const accept = crypto.createHash('sha1').update(h['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
      sock.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
      open = true;
      ++clients;
      sock.once('close', () => --clients);
    }
    while (buf.length >= 2) {
      const opcode = buf[0] & 0x0f;
      let len = buf[1] & 0x7f;
      let off = 2;
      if (len === 126) {
        if (buf.length < 4) return;
        len = buf.readUInt16BE(2);
        off = 4;
      } else if (len === 127) {
        if (buf.length < 10) return;
        len = Number(buf.readBigUInt64BE(2));
        off = 10;
      }
      const masked = buf[1] & 0x80;
      const maskOff = off;
      if (masked) off += 4;
      if (buf.length < off + len) return;
      const payload = Buffer.from(buf.subarray(off, off + len));
      if (masked) for (let i = 0; i < len; i++) payload[i] ^= buf[maskOff + (i % 4)];
      buf = buf.subarray(off + len);
      if (opcode === 1) onRequest(payload.toString('utf8'));
      else if (opcode === 8) sock.end(frame(8, payload.subarray(0, 2)));
      else if (opcode === 9) sock.write(frame(10, payload));
    }
  });
  sock.on('error', () => {});
});

server.listen(wantPort, '127.0.0.1', () => {
  fs.writeFileSync(portFile + '.tmp', String(server.address().port));
  fs.renameSync(portFile + '.tmp', portFile);
});
