// One person of the soak and what people do: sync uploads and pulls from each of their devices,
// writes and comings and goings in live rooms, cartridges made, uploaded and read, a new name,
// a new device linked. A person does one thing at a time, and only a person writes their own
// keys (in sync and in every room), so whatever they read of their own is known exactly and is
// checked against the ledger as they go, not only after a restart.
import { makeClient, makeIdentity } from '../lib/client.mjs';
import { cartridgeZip } from '../lib/packages.mjs';
import { roomAddress, roomClient } from '../lib/rooms.mjs';
import { NONE } from './ledger.mjs';

const STORES = ['builtin:notes', 'c_soak'];
const KEYS_PER_DEVICE = 40;
const ROOM_KEYS = 20;
const MAX_CARTRIDGES = 6;
const MAX_DEVICES = 4;
// Longer than any answer under load, so a room write is only called unanswered when its process died.
const ROOM_REPLY_MS = 60000;

const pickOf = (list) => list[Math.floor(Math.random() * list.length)];
const storePath = (ck) => `/v1/store/${encodeURIComponent(ck)}`;
const filler = () => 'x'.repeat(Math.floor(Math.random() * 300));

export class Person {
  /** `world`: { instances, ledger, tally(kind, outcome), fault(text) }. */
  constructor(index, world) {
    this.index = index;
    this.world = world;
    this.devices = [];      // identities, the first made the person
    this.cursors = new Map(); // "device ck" → cursor
    this.carts = [];        // ids acknowledged
    this.rooms = [];        // ids of the rooms this person is in; the first is their own
    this.sockets = new Map(); // room id → open room connection
    this.count = 0;         // makes every written value unique
  }

  get tag() { return `p${this.index}`; }

  /** A client of `identity` (the first device's by default) on an instance picked at random. */
  async client(identity = this.devices[0]) {
    const base = this.world.instances.pick();
    return Object.assign(await makeClient(base, { identity }), { base });
  }

  /**
   * Makes a request and classes its outcome: 'acked' (2xx), 'refused' (4xx; nothing changed) or
   * 'unsure' (no answer, or 5xx). A 500 is a fault of its own: the service must answer for itself.
   */
  async attempt(kind, fn) {
    let res;
    try { res = await fn(); } catch { return this.#tallied(kind, 'unsure'); }
    if (res.status === 500) this.world.fault(`${kind}: 500 ${res.text.slice(0, 300)}`);
    const outcome = res.status < 300 ? 'acked' : res.status < 500 ? 'refused' : 'unsure';
    return this.#tallied(kind, outcome, res);
  }

  #tallied(kind, outcome, res) {
    this.world.tally(kind, outcome);
    return { outcome, res };
  }

  /** The first device, a name, the Live plan, a cartridge and a room of their own. No kills meanwhile. */
  async setup() {
    this.devices.push(await makeIdentity(this.index % 2 ? 'p256' : 'ed25519'));
    const c = await this.client();
    const me = await c.call('POST', '/v1/me', { display_name: `Person ${this.index}` });
    if (me.status !== 200) throw new Error(`setup: ${me.status} ${me.text}`);
    this.id = (await c.call('GET', '/v1/me')).body.person.id;
    this.world.ledger.added(`devices:${this.tag}`, this.devices[0].key);
    this.world.ledger.wrote(`name:${this.tag}`, 'name', `Person ${this.index}`, 'acked');
    await c.call('POST', '/dev/plan', { plan: 'live' });
    await this.upload();
    const room = await c.call('POST', '/v1/rooms', { cartridge_id: this.carts[0] });
    if (room.status !== 201) throw new Error(`setup: room ${room.status} ${room.text}`);
    this.rooms.push(room.body.id);
  }

  /** Joins `owner`'s room through an invite. */
  async join(owner) {
    const invite = (await (await owner.client()).call('POST', `/v1/rooms/${owner.rooms[0]}/invites`)).body;
    const joined = await (await this.client()).call('POST', '/v1/rooms/join', { code: invite.code });
    if (joined.status !== 200) throw new Error(`join: ${joined.status} ${joined.text}`);
    if (joined.body.status === 'pending') await (await owner.client()).call('POST', `/v1/rooms/${owner.rooms[0]}/members/${this.id}/approve`);
    this.rooms.push(owner.rooms[0]);
  }

  /** One thing a person does, picked by weight. */
  async step() {
    const r = Math.random() * 100;
    if (r < 35) return this.syncPush();
    if (r < 50) return this.syncPull();
    if (r < 72) return this.roomWrite();
    if (r < 77) return this.roomComeBack();
    if (r < 83) return this.upload();
    if (r < 95) return this.readFiles();
    if (r < 98) return this.rename();
    return this.linkDevice();
  }

  async syncPush() {
    const d = Math.floor(Math.random() * this.devices.length);
    const ck = pickOf(STORES);
    const changes = new Map();
    for (let i = 1 + Math.floor(Math.random() * 10); i > 0; i--) {
      const key = `d${d}:k${Math.floor(Math.random() * KEYS_PER_DEVICE)}`;
      changes.set(key, Math.random() < 0.2 ? { key, removed: true } : { key, value: { n: ++this.count, pad: filler() } });
    }
    const c = await this.client(this.devices[d]);
    const { outcome, res } = await this.attempt('sync upload', () => c.call('POST', storePath(ck), { changes: [...changes.values()] }));
    const refused = new Set((res?.body?.refused || []).map((x) => x.key));
    for (const ch of changes.values()) {
      const ok = outcome === 'acked' && refused.has(ch.key) ? 'refused' : outcome;
      this.world.ledger.wrote(`sync:${this.tag}:${ck}`, ch.key, ch.removed ? NONE : ch.value, ok);
    }
  }

  /** A device fetches what changed since its cursor; every value it reads is one of ours, so each is checked. */
  async syncPull() {
    const d = Math.floor(Math.random() * this.devices.length);
    const ck = pickOf(STORES);
    const c = await this.client(this.devices[d]);
    for (let pages = 0; pages < 20; pages++) {
      const at = `${d} ${ck}`;
      const { outcome, res } = await this.attempt('sync pull', () => c.call('GET', `${storePath(ck)}?since=${this.cursors.get(at) || 0}`));
      if (outcome !== 'acked') return;
      this.checkItems(ck, res.body.items, false);
      this.cursors.set(at, res.body.cursor);
      if (!res.body.more) return;
    }
  }

  /** Checks synced items against the ledger; `whole` when they are everything the service holds. */
  checkItems(ck, items, whole) {
    const scope = `sync:${this.tag}:${ck}`;
    const seen = new Map(items.map((it) => [it.key, it.removed ? NONE : it.value]));
    for (const [key, value] of seen) {
      if (!this.world.ledger.has(scope, key)) this.world.fault(`${scope} ${key}: never written, yet it is there`);
      else this.#verify(scope, key, value);
    }
    if (whole) for (const key of this.world.ledger.keys(scope)) if (!seen.has(key)) this.#verify(scope, key, NONE);
  }

  #verify(scope, key, value) {
    const lost = this.world.ledger.verify(scope, key, value);
    if (lost) this.world.fault(lost);
  }

  /** An open connection to a room, made anew (and checked) when the last one ended. */
  async socket(roomId) {
    const open = this.sockets.get(roomId);
    if (open && open.ws.readyState === open.ws.OPEN) return open;
    open?.ws.terminate();
    this.sockets.delete(roomId);
    const c = await this.client();
    const conn = roomClient(await roomAddress(c, c.base, roomId));
    try {
      await conn.opened;
      conn.hello = await conn.next((m) => m.ev === 'hello', 'hello', ROOM_REPLY_MS);
    } catch {
      conn.ws.terminate();
      this.world.tally('room join', 'unsure');
      return null;
    }
    this.world.tally('room join', 'acked');
    if (!conn.hello.people?.some((p) => p.id === this.id)) this.world.fault(`room ${roomId}: ${this.tag} is not among its people on arriving`);
    this.checkRoom(roomId, conn.hello.items, this.tag);
    this.sockets.set(roomId, conn);
    return conn;
  }

  /**
   * Checks a room's items against the ledger: the keys of `only` (a person's tag), or every key
   * (when nobody is writing: another's first write may be stored before its writer hears back).
   */
  checkRoom(roomId, items, only) {
    const scope = `room:${roomId}`;
    const mine = (key) => !only || key.startsWith(`${only}:`);
    for (const key of Object.keys(items).filter(mine)) {
      if (!this.world.ledger.has(scope, key)) this.world.fault(`${scope} ${key}: never written, yet it is there`);
    }
    for (const key of this.world.ledger.keys(scope).filter(mine)) this.#verify(scope, key, key in items ? items[key].value : NONE);
  }

  async roomWrite() {
    const roomId = pickOf(this.rooms);
    const conn = await this.socket(roomId);
    if (!conn) return;
    const key = `${this.tag}:k${Math.floor(Math.random() * ROOM_KEYS)}`;
    const removing = Math.random() < 0.15;
    const value = removing ? NONE : { n: ++this.count, pad: filler().slice(0, 100) };
    const op = removing ? { op: 'del', key } : { op: 'set', key, value };
    let outcome;
    try {
      const rid = (conn.rid = (conn.rid || 1000) + 1);
      conn.send(JSON.stringify({ ...op, rid }));
      const reply = await conn.next((m) => m.rid === rid, `the reply to ${op.op}`, ROOM_REPLY_MS);
      outcome = reply.ok ? 'acked' : 'refused';
    } catch {
      outcome = 'unsure';
      conn.ws.terminate();
    }
    this.world.tally('room write', outcome);
    this.world.ledger.wrote(`room:${roomId}`, key, value, outcome);
  }

  /** Leaves a room and comes back: the others see it in presence, and the hello is checked. */
  async roomComeBack() {
    const roomId = pickOf(this.rooms);
    const conn = this.sockets.get(roomId);
    if (conn) { conn.ws.close(); this.sockets.delete(roomId); }
    await this.socket(roomId);
  }

  /** A new cartridge while there is room for one, else a new version of one. */
  async upload() {
    const c = await this.client(pickOf(this.devices));
    let id = pickOf(this.carts);
    if (this.carts.length < MAX_CARTRIDGES && (Math.random() < 0.3 || !id)) {
      const made = await this.attempt('cartridge made', () => c.call('POST', '/v1/cartridges', { name: `Cart ${this.tag}.${this.carts.length}` }));
      if (made.outcome !== 'acked') return;
      id = made.res.body.id;
      this.carts.push(id);
      this.world.ledger.added(`cartridges:${this.tag}`, id);
    }
    const marker = `${this.tag}.${++this.count}`;
    const { outcome } = await this.attempt('cartridge upload', () => c.call('POST', `/v1/cartridges/${id}/versions`, cartridgeZip(marker)));
    this.world.ledger.wrote(`files:${id}`, 'index.html', marker, outcome);
  }

  /** Opens a cartridge of one's own and reads two of its files; the page must be the last upload's. */
  async readFiles() {
    const id = pickOf(this.carts);
    if (!id) return;
    const c = await this.client(pickOf(this.devices));
    const opened = await this.attempt('cartridge open', () => c.call('POST', `/v1/cartridges/${id}/open`));
    if (opened.outcome !== 'acked') return;
    try {
      const base = this.world.instances.pick();
      const page = await fetch(base + opened.res.body.path);
      const marker = /<title>([^<]*)<\/title>/.exec(await page.text())?.[1];
      if (page.status !== 200 || !marker) return this.world.fault(`file read ${id}: ${page.status} without the page`);
      this.#verify(`files:${id}`, 'index.html', marker);
      const icon = await fetch(new URL('icon.svg', base + opened.res.body.path));
      if (icon.status !== 200 || !(await icon.text()).startsWith('<svg')) this.world.fault(`file read ${id}: icon.svg ${icon.status}`);
      this.world.tally('file read', 'acked');
    } catch {
      this.world.tally('file read', 'unsure');
    }
  }

  async rename() {
    const name = `Person ${this.index} ${++this.count}`;
    const c = await this.client(pickOf(this.devices));
    const { outcome } = await this.attempt('name', () => c.call('POST', '/v1/me', { display_name: name }));
    this.world.ledger.wrote(`name:${this.tag}`, 'name', name, outcome);
  }

  /**
   * A new device joins the person: a link made by one of theirs, claimed, approved. With
   * MAX_DEVICES already, the newest is removed instead (its slot goes to the next one linked).
   */
  async linkDevice() {
    if (this.devices.length >= MAX_DEVICES) return this.removeDevice();
    const owner = await this.client(pickOf(this.devices));
    const fresh = await makeIdentity(Math.random() < 0.5 ? 'p256' : 'ed25519');
    const link = await this.attempt('link', () => owner.call('POST', '/v1/links'));
    if (link.outcome !== 'acked') return;
    const claim = await this.attempt('link', async () => (await this.client(fresh)).call('POST', '/v1/links/claim', { code: link.res.body.code, device_name: `Device ${this.devices.length}` }));
    if (claim.outcome !== 'acked') return;
    const approve = await this.attempt('link', () => owner.call('POST', `/v1/links/${claim.res.body.id}/approve`));
    // An approval that went unanswered may or may not have linked it; the device is not used.
    if (approve.outcome !== 'acked') return;
    this.devices.push(fresh);
    this.world.ledger.added(`devices:${this.tag}`, fresh.key);
  }

  async removeDevice() {
    const gone = this.devices[this.devices.length - 1];
    const c = await this.client();
    const { outcome } = await this.attempt('device removed', () => c.call('DELETE', `/v1/devices/${encodeURIComponent(gone.key)}`));
    this.world.ledger.removed(`devices:${this.tag}`, gone.key, outcome);
    if (outcome !== 'refused') this.devices.pop();
  }

  /** Checks everything this person wrote against what the service holds now. */
  async check() {
    const c = await this.client();
    const me = await c.call('GET', '/v1/me');
    if (me.status !== 200) return this.world.fault(`check ${this.tag}: /v1/me answered ${me.status}`);
    if (me.body.person.id !== this.id) this.world.fault(`check ${this.tag}: became ${me.body.person.id}`);
    this.#verify(`name:${this.tag}`, 'name', me.body.person.display_name);
    this.#faults(this.world.ledger.verifyMembers(`devices:${this.tag}`, me.body.devices.map((d) => d.key)));
    for (const ck of STORES) {
      const items = [];
      for (let since = 0, more = true, pages = 0; more && pages < 100; pages++) {
        const page = await c.call('GET', `${storePath(ck)}?since=${since}`);
        if (page.status !== 200) return this.world.fault(`check ${this.tag}: sync answered ${page.status}`);
        items.push(...page.body.items);
        ({ cursor: since, more } = page.body);
      }
      this.checkItems(ck, [...new Map(items.map((it) => [it.key, it])).values()], true);
    }
    const shelf = await c.call('GET', '/v1/cartridges');
    this.#faults(this.world.ledger.verifyMembers(`cartridges:${this.tag}`, (shelf.body.cartridges || []).map((x) => x.id)));
    for (const id of this.carts) {
      const opened = await c.call('POST', `/v1/cartridges/${id}/open`);
      let marker = NONE;
      if (opened.status === 200) marker = /<title>([^<]*)<\/title>/.exec(await (await fetch(c.base + opened.body.path)).text())?.[1];
      this.#verify(`files:${id}`, 'index.html', marker);
    }
    const own = roomClient(await roomAddress(c, c.base, this.rooms[0]));
    try {
      await own.opened;
      const hello = await own.next((m) => m.ev === 'hello', 'hello', ROOM_REPLY_MS);
      this.checkRoom(this.rooms[0], hello.items);
    } finally {
      own.ws.terminate();
    }
  }

  #faults(list) { for (const f of list) this.world.fault(f); }

  close() { for (const conn of this.sockets.values()) conn.ws.terminate(); }
}
