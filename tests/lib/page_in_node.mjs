// The page's own room client (web/room.js's RoomConn, signing through web/api.js) run in Node,
// for tests that want many members on a network of their own making, where a browser adds
// nothing but time. The page's few globals are stood in: an address, a local storage holding
// the service's address, the `ws` package's WebSocket. There is no IndexedDB, so a member's
// key lives in memory, as it does in a page whose store can't be written.
import { register } from 'node:module';
import WebSocket from 'ws';
import { makeClient } from './client.mjs';

register('./page_modules_hooks.mjs', import.meta.url);

const storage = new Map();
globalThis.window ??= globalThis;
globalThis.location ??= new URL('http://quillbin.test/');
globalThis.navigator ??= { userAgent: 'node', maxTouchPoints: 0 };
globalThis.localStorage ??= {
  getItem: (k) => storage.get(k) ?? null,
  setItem: (k, v) => storage.set(k, String(v)),
  removeItem: (k) => storage.delete(k),
};
globalThis.WebSocket = WebSocket;

let members = 0;

/**
 * A device of its own, talking to the service at `apiBase`: { RoomConn, client }, where
 * `client` is a test client (tests/lib/client.mjs) with the same key, for the helpers of
 * tests/lib/rooms.mjs. The address is read as the page loads: members of different services
 * are made one after another.
 */
export async function pageMember(apiBase) {
  const tag = `?member=${++members}`;
  localStorage.setItem('qb:api', apiBase);
  const { RoomConn } = await import(new URL(`../../web/room.js${tag}`, import.meta.url));
  const page = await import(new URL(`../../web/api.js${tag}`, import.meta.url));
  const client = await makeClient(apiBase, { identity: await page.getIdentity() });
  return { RoomConn, client };
}

/**
 * A RoomConn whose events are kept and checked as they come: `hellos` counts hellos, `out`
 * lists every item that went backwards (a change no newer than what the connection already
 * had, or a hello older than it), which must stay empty.
 */
export function watchedConn(member, roomId) {
  const seen = { hellos: 0, out: [] };
  const newest = {};
  const note = (key, v, how) => {
    if (newest[key] !== undefined && !(v > newest[key].v || (how === 'hello' && v === newest[key].v))) {
      seen.out.push(`${key}: ${how} v${v} (hello ${seen.hellos}) after ${newest[key].how} v${newest[key].v} (hello ${newest[key].hello})`);
    }
    newest[key] = { v, how, hello: seen.hellos };
  };
  seen.conn = new member.RoomConn(roomId, (m) => {
    if (m.ev === 'hello') {
      seen.hellos++;
      for (const [key, item] of Object.entries(m.items || {})) note(key, item.v, 'hello');
    } else if (m.ev === 'change') note(m.key, m.v, 'change');
  });
  return seen;
}
