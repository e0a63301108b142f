// Live rooms for node tests: a room made through the real routes, and a socket client of the
// room protocol that signs its address exactly as the page does (qb_* query over "GET" and
// the path) and reads frames in order, each wait bounded by a deadline that names what it
// waited for.
import WebSocket from 'ws';
import { signHeaders } from './client.mjs';
import { cartridgeZip } from './packages.mjs';

/** A client's signed socket address for `path`, as the page builds it. `nonce` repeats one (replays). */
export async function socketAddress(client, baseUrl, path, opts = {}) {
  const h = await signHeaders(client.identity, 'GET', path, new Uint8Array(0), opts);
  const q = new URLSearchParams([['qb_key', h['x-qb-key']], ['qb_time', h['x-qb-time']], ['qb_nonce', h['x-qb-nonce']], ['qb_sig', h['x-qb-sig']]]);
  return `${baseUrl.replace(/^http/, 'ws').replace(/\/$/, '')}${path}?${q}`;
}

/** The signed room address of a client. */
export function roomAddress(client, baseUrl, roomId, opts = {}) {
  return socketAddress(client, baseUrl, `/v1/rooms/${roomId}/ws`, opts);
}

/**
 * A room connection for tests: `frames` holds every parsed frame; `next(pred, what)` answers
 * the first frame that matches and no earlier wait took; `request(op)` sends with the next rid and answers the
 * reply; `closed` resolves to { code, reason } when the socket ends.
 */
export function roomClient(address) {
  const ws = new WebSocket(address);
  const frames = [];
  const waiters = [];
  const taken = new Set();  // indexes of frames a wait already answered
  let rid = 0;
  const closed = new Promise((resolve) => ws.on('close', (code, reason) => resolve({ code, reason: String(reason) })));
  const failed = new Promise((resolve) => ws.on('unexpected-response', (_req, res) => {
    let body = '';
    res.on('data', (d) => { body += d; });
    res.on('end', () => resolve({ status: res.statusCode, body }));
  }));
  ws.on('error', () => {});
  ws.on('message', (data) => {
    let m;
    try { m = JSON.parse(String(data)); } catch { m = { raw: String(data) }; }
    frames.push(m);
    for (const w of waiters.splice(0)) w();
  });
  const opened = new Promise((resolve, reject) => {
    ws.on('open', resolve);
    ws.on('close', () => reject(new Error('the room socket closed before it opened')));
    failed.then((r) => reject(Object.assign(new Error(`handshake refused: ${r.status} ${r.body}`), r)));
  });
  opened.catch(() => {});
  async function next(pred = () => true, what = 'a frame', ms = 10000) {
    const deadline = Date.now() + ms;
    for (;;) {
      for (let i = 0; i < frames.length; i++) {
        if (!taken.has(i) && pred(frames[i])) { taken.add(i); return frames[i]; }
      }
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what}; frames so far: ${JSON.stringify(frames).slice(0, 2000)}`);
      await Promise.race([
        new Promise((r) => waiters.push(r)),
        new Promise((r) => setTimeout(r, left)),
        closed,
      ]);
      if (ws.readyState === WebSocket.CLOSED && !frames.some((m, i) => !taken.has(i) && pred(m))) {
        throw new Error(`the socket closed while waiting for ${what}`);
      }
    }
  }
  async function request(op) {
    const id = ++rid;
    ws.send(JSON.stringify({ ...op, rid: id }));
    return next((m) => m.rid === id, `the reply to ${op.op} (rid ${id})`);
  }
  return { ws, frames, opened, failed, closed, next, request, send: (text) => ws.send(text) };
}

/** A person with the Live plan, a cartridge with a version, and a room running it. */
export async function makeRoomOwner(srv, makeClient, name = 'Owner') {
  const owner = await makeClient(srv.url);
  await owner.call('POST', '/v1/me', { display_name: name });
  await owner.call('POST', '/dev/plan', { plan: 'live' });
  const cart = (await owner.call('POST', '/v1/cartridges', { name: 'Groceries' })).body;
  await owner.call('POST', `/v1/cartridges/${cart.id}/versions`, cartridgeZip('room'), 'application/zip');
  const made = await owner.call('POST', '/v1/rooms', { cartridge_id: cart.id });
  if (made.status !== 201) throw new Error(`room not made: ${made.status} ${made.text}`);
  return { owner, cart, room: made.body };
}

/** `count` rooms on `srv`, an owner with the Live plan for every 40 (benchmarks); answers [{ id, client }]. */
export async function makeRooms(srv, makeClient, count) {
  const owners = [];
  const rooms = [];
  for (let r = 0; r < count; r++) {
    if (r % 40 === 0) owners.push(await makeRoomOwner(srv, makeClient));
    const owner = owners[owners.length - 1];
    const made = r % 40 === 0 ? owner.room : (await owner.owner.call('POST', '/v1/rooms', { cartridge_id: owner.cart.id })).body;
    rooms.push({ id: made.id, client: owner.owner });
  }
  return rooms;
}

/** Brings `person` into the owner's room through an invite (let in when approval is on). */
export async function bringIn(owner, roomId, person, name = 'Guest') {
  await person.call('POST', '/v1/me', { display_name: name });
  const invite = (await owner.call('POST', `/v1/rooms/${roomId}/invites`)).body;
  const joined = (await person.call('POST', '/v1/rooms/join', { code: invite.code })).body;
  if (joined.status === 'pending') {
    const me = (await person.call('GET', '/v1/me')).body;
    await owner.call('POST', `/v1/rooms/${roomId}/members/${me.person.id}/approve`);
  }
  return joined;
}

/** Opens a signed room connection and waits for its hello. */
export async function connect(client, baseUrl, roomId) {
  const c = roomClient(await roomAddress(client, baseUrl, roomId));
  await c.opened;
  c.hello = await c.next((m) => m.ev === 'hello', 'hello');
  return c;
}
