// One history of the sync checker: three devices of one person (the third its own person until
// it is linked, with data of its own) set and remove plain keys, add, change and delete records
// of two declared collections (a list, and an object of records by name), go offline and
// online, and sync; in some histories the service is killed with -9 and restarted, also in the
// middle of an upload. At the end every device is brought up to date and must hold the same
// data as the others and the service; each collection must be what the reference model says,
// and each plain key the last value the service acknowledged.
import { openDevice } from './device.mjs';
import { RecordModel, canonical, named } from './model.mjs';
import { startServer } from '../lib/server.mjs';
import { seededRandom } from '../lib/seeded_random.mjs';

export const CK = 'builtin:checker';
/** The declared collections: a list of records, and an object of records by name. */
const LIST = 'list';
const BOOK = 'book';
const COLLECTIONS = [LIST, BOOK];
const PLAIN = ['a', 'b', 'c'];
const DEVICES = 3;
const KILL_MODES = ['between', 'after-commit', 'mid-upload'];

/**
 * A new record: most have an id of text, some a number (1 and "1" meet), some none or an id
 * that is neither (kept by content), some repeat an id the list has.
 */
function newRecord(rnd, serial, tag) {
  const roll = rnd.next();
  if (roll < 0.5) return { id: `r${serial}`, text: tag };
  if (roll < 0.62) return { id: rnd.int(4), text: tag };
  if (roll < 0.7) return { id: String(rnd.int(4)), text: tag };
  if (roll < 0.8) return { text: tag };
  if (roll < 0.86) return { id: { k: rnd.int(3) }, text: tag };
  return { repeat: rnd.next(), text: tag };
}

/** The steps of the history of `seed`; `length` steps before the devices are brought up to date. */
export function generate(seed, length = 40) {
  const rnd = seededRandom(seed);
  const kills = rnd.next() < 0.15;
  const linkAt = rnd.int(length);
  const steps = [];
  for (let i = 0; i < length; i++) {
    if (i === linkAt) { steps.push({ op: 'link' }); continue; }
    const d = rnd.int(DEVICES);
    const roll = rnd.next();
    const tag = `d${d}.${i}`;
    const fresh = rnd.next() < 0.7;
    const key = rnd.next() < 0.75 ? LIST : BOOK;
    // A name of the book from a few, so that devices meet on one.
    const rec = key === LIST ? newRecord(rnd, i, tag) : { name: `n${rnd.int(6)}`, text: tag };
    if (roll < 0.2) steps.push({ op: 'add', d, key, fresh, rec });
    else if (roll < 0.32) steps.push({ op: 'edit', d, key, fresh, which: rnd.next(), tag });
    else if (roll < 0.4) steps.push({ op: 'delete', d, key, fresh, which: rnd.next() });
    else if (roll < 0.48) steps.push({ op: 'set', d, key: rnd.pick(PLAIN), value: tag });
    else if (roll < 0.52) steps.push({ op: 'erase', d, key: rnd.pick(PLAIN) });
    else if (roll < 0.56) steps.push({ op: 'read', d });
    else if (roll < 0.64) steps.push({ op: 'net', d });
    else if (roll < 0.68 && kills) steps.push({ op: 'kill', d, mode: rnd.pick(KILL_MODES) });
    else if (roll < 0.86) steps.push({ op: 'sync', d });
    else steps.push({ op: 'flush', d });
  }
  return { seed, kills, steps, tick: 1 + rnd.int(30) };
}

/** One line per step, to print a failing history. */
export function describe(history) {
  return history.steps.map((s, i) => `${String(i).padStart(3)} ${JSON.stringify(s)}`).join('\n');
}

/**
 * Runs `history` against `shared` (a running service) or, when it draws kills, a service of its
 * own. Answers null when every check held, otherwise what went wrong.
 */
export async function runHistory(history, shared) {
  // A history that kills the service has one of its own; `first` made its data folder.
  const first = history.kills ? await startServer() : null;
  let own = first;
  let service = own || shared;
  const clock = { now: Date.now() };
  const models = Object.fromEntries(COLLECTIONS.map((key) => [key, new RecordModel()]));
  const devices = [];
  try {
    for (let i = 0; i < DEVICES; i++) {
      const d = await openDevice(service.url, clock);
      d.name = `d${i}`;
      d.person = i < 2 ? 'P' : 'Q';
      for (const key of COLLECTIONS) d.sync.declareRecords(CK, key);
      // Per collection: what the cartridge holds, and the names that arrived since it read.
      d.held = { [LIST]: [], [BOOK]: {} };
      d.arrived = { [LIST]: new Set(), [BOOK]: new Set() };
      devices.push(d);
    }
    await link(devices[0], devices[1]);
    let linked = false;

    const stored = (d, key) => JSON.parse(d.storage.getItem(d.sync.storeKey(CK, key)));
    const read = (d, key) => {
      d.sync.noteRead(CK, key);
      d.held[key] = stored(d, key) || (key === LIST ? [] : {});
      d.arrived[key] = new Set();
    };
    /** Runs a fetch of `d`, noting which records changed on it meanwhile. */
    const syncing = async (d, work) => {
      const before = COLLECTIONS.map((key) => named(stored(d, key)));
      await work();
      COLLECTIONS.forEach((key, i) => {
        models[key].saw(stored(d, key));
        const after = named(stored(d, key));
        for (const name of new Set([...before[i].keys(), ...after.keys()])) {
          if (before[i].get(name) !== after.get(name)) d.arrived[key].add(name);
        }
      });
    };
    /** A cartridge's write of a collection: from a fresh read, or from what it held. */
    const write = (d, key, fresh, change) => {
      if (fresh) read(d, key);
      const before = d.held[key];
      const changed = change(structuredClone(before));
      if (!changed) return;
      const after = JSON.parse(JSON.stringify(changed)); // as the bridge stores it
      models[key].write(before, after, clock.now, d.arrived[key]);
      d.storage.setItem(d.sync.storeKey(CK, key), JSON.stringify(after));
      d.held[key] = after;
      // An amended write: the cartridge hears of it and reads again.
      if (d.sync.changed(CK, key)) read(d, key);
    };
    /** The cartridge's edits: a record added, one changed, one deleted. */
    const edits = {
      add: (step, list) => {
        if (step.key === BOOK) return { ...list, [step.rec.name]: step.rec.text };
        const { repeat, ...rec } = step.rec;
        if (repeat !== undefined) {
          if (!list.length) return null;
          rec.id = list[Math.floor(repeat * list.length)].id;
        }
        return [...list, rec];
      },
      edit: (step, list) => {
        const names = Object.keys(list);
        if (!names.length) return null;
        const at = names[Math.floor(step.which * names.length)];
        if (step.key === BOOK) list[at] = `${list[at]}+${step.tag}`;
        else list[at] = { ...list[at], text: `${list[at].text}+${step.tag}` };
        return list;
      },
      delete: (step, list) => {
        const names = Object.keys(list);
        if (!names.length) return null;
        const at = names[Math.floor(step.which * names.length)];
        if (step.key === BOOK) delete list[at];
        else list.splice(Number(at), 1);
        return list;
      },
    };
    const restart = async () => {
      await service.kill();
      own = await startServer({ data: service.data, args: ['--listen', `127.0.0.1:${service.port}`] });
      service = own;
    };
    const joinLate = async () => {
      const [d0, d2] = [devices[0], devices[2]];
      d0.offline = d2.offline = false;
      await link(d0, d2);
      d2.person = 'P';
      linked = clock.acks = (clock.acks || 0) + 1; // where the link falls among the uploads
      // As the shell does when the device finds itself another person's.
      d2.sync.forgetCursors();
      await syncing(d2, () => d2.sync.syncEverything());
    };

    for (const step of history.steps) {
      clock.now += history.tick;
      const d = devices[step.d];
      switch (step.op) {
        case 'link': if (!linked) await joinLate(); break;
        case 'add': case 'edit': case 'delete':
          write(d, step.key, step.fresh, (list) => edits[step.op](step, list));
          break;
        case 'set':
          d.storage.setItem(d.sync.storeKey(CK, step.key), JSON.stringify(step.value));
          d.sync.changed(CK, step.key);
          break;
        case 'erase':
          d.storage.removeItem(d.sync.storeKey(CK, step.key));
          d.sync.changed(CK, step.key);
          break;
        case 'read': for (const key of COLLECTIONS) read(d, key); break;
        case 'net': d.offline = !d.offline; break;
        case 'sync': await syncing(d, () => d.sync.sync(CK)); break;
        case 'flush': await d.flush(); break;
        case 'kill': {
          // Mid-upload: on the first device from this one that has something to send.
          const sender = devices.map((_, i) => devices[(step.d + i) % DEVICES]).find((x) => !x.offline && x.sync.hasUnsent(CK));
          if (step.mode === 'between' || !sender) { await restart(); break; }
          sender.onUpload = async (send) => {
            sender.onUpload = null;
            // After the service stored the upload and before its answer left, or while it works.
            if (step.mode === 'after-commit') await send();
            else send().catch(() => {});
            await restart();
            throw new Error('killed');
          };
          await syncing(sender, () => sender.sync.sync(CK));
          sender.onUpload = null;
          break;
        }
        default: throw new Error(`unknown step ${step.op}`);
      }
    }
    if (!linked) await joinLate();
    for (const d of devices) d.offline = false;
    await settle(devices, syncing);
    return await check(devices, models, linked);
  } catch (err) {
    return err?.stack || String(err);
  } finally {
    for (const d of devices) await d.idle();
    await own?.stop();
    if (first !== own) await first.stop();
  }
}

/** `joiner` joins the person of `member`: a code from the member, claimed and approved. */
async function link(member, joiner) {
  const { code } = await member.api('POST', '/v1/links');
  const claim = await joiner.api('POST', '/v1/links/claim', { code, device_name: joiner.name });
  await member.api('POST', `/v1/links/${claim.id}/approve`);
}

/** Syncs every device in turn until a whole round sends and changes nothing. */
async function settle(devices, syncing, rounds = 10) {
  for (let i = 0; i < rounds; i++) {
    let busy = false;
    for (const d of devices) {
      const uploads = d.acks.length;
      let got = [];
      await d.flush();
      await syncing(d, async () => { got = await d.sync.sync(CK); });
      await d.flush();
      if (d.acks.length > uploads || got.length || d.sync.hasUnsent(CK)) busy = true;
    }
    if (!busy) return;
  }
  throw new Error(`the devices did not settle in ${rounds} rounds`);
}

/**
 * The value of each plain key the service should end with: the last upload of it that the service
 * acknowledged to the person. The late device's own person moves its keys to the person at the
 * link (`linkedAt` in the order of uploads), those the person has no row of.
 */
function acknowledged(devices, linkedAt) {
  const held = { P: new Map(), Q: new Map() };
  const uploads = devices.flatMap((d) => d.acks).sort((x, y) => x.order - y.order);
  const moveAtLink = () => { for (const [k, v] of held.Q) if (!held.P.has(k)) held.P.set(k, v); };
  for (const { person, order, changes } of uploads) {
    if (order > linkedAt && held.Q) { moveAtLink(); held.Q = null; }
    for (const c of changes) held[person].set(c.key, c.removed ? null : c.value);
  }
  if (held.Q) moveAtLink();
  return held.P;
}

/** What the devices and the service hold at the end, against each other and the model. */
async function check(devices, models, linkedAt) {
  const problems = [];
  const text = (d, key) => d.storage.getItem(d.sync.storeKey(CK, key));
  // The same data: records in the same order, each record's fields in any order.
  const same = (d, key) => canonical(JSON.parse(text(d, key)));
  const keys = [...COLLECTIONS, ...PLAIN];
  for (const d of devices.slice(1)) {
    for (const key of keys) {
      if (same(d, key) !== same(devices[0], key)) problems.push(`${key} differs: d0 ${text(devices[0], key)}, ${d.name} ${text(d, key)}`);
    }
  }
  const page = await devices[0].api('GET', `/v1/store/${encodeURIComponent(CK)}?since=0`);
  const held = new Map(page.items.filter((i) => !i.removed).map((i) => [i.key, i.value]));
  for (const key of keys) {
    const local = JSON.parse(text(devices[0], key));
    const theirs = held.has(key) ? held.get(key) : null;
    if (canonical(local) !== canonical(theirs)) problems.push(`${key} on the service: ${JSON.stringify(theirs)}, on the devices ${JSON.stringify(local)}`);
  }
  const lastAcked = acknowledged(devices, linkedAt);
  for (const key of PLAIN) {
    const want = lastAcked.has(key) ? lastAcked.get(key) : null;
    const got = JSON.parse(text(devices[0], key));
    if (canonical(want) !== canonical(got)) problems.push(`${key} is ${JSON.stringify(got)}, but the last acknowledged value was ${JSON.stringify(want)}`);
  }
  for (const key of COLLECTIONS) {
    const model = models[key];
    model.saw(JSON.parse(text(devices[0], key)));
    const got = model.held(JSON.parse(text(devices[0], key)));
    const want = model.expected();
    const missing = without(want, got);
    const extra = without(got, want);
    if (missing.length || extra.length) {
      problems.push(`${key} is not what the merge rules make it:\n  missing ${missing.join(' ') || '-'}\n  extra   ${extra.join(' ') || '-'}`);
    }
  }
  for (const d of devices) if (d.sync.hasUnsent(CK)) problems.push(`${d.name} still has unsent changes`);
  return problems.length ? problems.join('\n') : null;
}

/** The items of `list` left after taking out one of each in `taken`. */
function without(list, taken) {
  const left = new Map();
  for (const t of taken) left.set(t, (left.get(t) || 0) + 1);
  return list.filter((x) => {
    if (!left.get(x)) return true;
    left.set(x, left.get(x) - 1);
    return false;
  });
}
