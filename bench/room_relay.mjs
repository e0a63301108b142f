// The baseline of the room fan-out benchmark: the smallest useful room relay, as a room service
// is often first built with Node's `ws` package. Sockets at /room/{name} share a room; each
// request {op, key, value, rid} is answered {rid, ok} and broadcast as a change to everyone in
// the room, kept in memory only (nothing is stored durably). Prints "listening PORT".
import { WebSocketServer } from 'ws';

const rooms = new Map();
const server = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 64 * 1024 });
server.on('connection', (ws, req) => {
  const name = req.url;
  if (!rooms.has(name)) rooms.set(name, new Set());
  const room = rooms.get(name);
  room.add(ws);
  ws.on('message', (data) => {
    let m;
    try { m = JSON.parse(data); } catch { return; }
    const change = JSON.stringify({ ev: 'change', key: m.key, value: m.value, by: 'x', at: new Date().toISOString() });
    for (const peer of room) peer.send(change);
    ws.send(JSON.stringify({ rid: m.rid, ok: true, result: { key: m.key } }));
  });
  ws.on('close', () => room.delete(ws));
});
server.on('listening', () => console.log(`listening ${server.address().port}`));
