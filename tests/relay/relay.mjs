// The notification relay the tests talk to: WebSocket rooms at
// /v1/room/<64 lower-case hex digits>; every text message is forwarded to
// every connection in its room, the sender's own included; the text "ping"
// is answered with "pong" to the sender alone. No authentication, nothing
// stored. With --cert and --key it serves TLS (wss).
//
//   node relay.mjs [--host 127.0.0.1] [--port 0 | --fd 3] [--cert cert.pem --key key.pem]
//
// With --fd it listens on that socket, bound by its parent, which then never
// leaves the port free for another program while a relay restarts. Prints
// "listening <port>" once it accepts connections.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { parseArgs } from 'node:util';
import { WebSocketServer } from 'ws';

const { values: options } = parseArgs({
  options: {
    host: { type: 'string', default: '127.0.0.1' },
    port: { type: 'string', default: '0' },
    fd: { type: 'string' },
    cert: { type: 'string' },
    key: { type: 'string' },
  },
});

const roomPath = /^\/v1\/room\/([0-9a-f]{64})$/;
const rooms = new Map();

function refuse(request, socket) {
  socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
}

const server = options.cert
  ? https.createServer({ cert: readFileSync(options.cert), key: readFileSync(options.key) })
  : http.createServer();
server.on('request', (request, response) => {
  response.writeHead(404).end();
});

const relay = new WebSocketServer({ noServer: true });
server.on('upgrade', (request, socket, head) => {
  const room = roomPath.exec(new URL(request.url, 'http://relay').pathname)?.[1];
  if (!room) return refuse(request, socket);
  relay.handleUpgrade(request, socket, head, (ws) => join(room, ws));
});

function join(room, ws) {
  if (!rooms.has(room)) rooms.set(room, new Set());
  const members = rooms.get(room);
  members.add(ws);
  ws.on('message', (data, isBinary) => {
    if (isBinary) return;
    const text = data.toString('utf8');
    if (text === 'ping') {
      ws.send('pong');
      return;
    }
    for (const member of members) {
      if (member.readyState === member.OPEN) member.send(text);
    }
  });
  ws.on('close', () => {
    members.delete(ws);
    if (members.size === 0) rooms.delete(room);
  });
  ws.on('error', () => ws.terminate());
}

const announce = () => process.stdout.write(`listening ${server.address().port}\n`);
if (options.fd !== undefined) {
  server.listen({ fd: Number(options.fd) }, announce);
} else {
  server.listen(Number(options.port), options.host, announce);
}
