// Every write the service acknowledged, so a soak can tell after a kill -9 whether one was lost.
// A slot is one thing that holds a value (a synced key, a room key, a person's name, the files of
// a cartridge). Each slot has one writer that sends one request at a time, so its value is known
// exactly: the last acknowledged write, or a later one whose answer never came (the process died
// with it under way), which the service may or may not have kept. Members of a set (a person's
// cartridges, a person's devices) must be there once their adding was acknowledged, and stay
// out once their removal was.

/** What an absent or removed value reads as. */
export const NONE = Symbol('none');

const same = (a, b) => (a === NONE || b === NONE ? a === b : JSON.stringify(a) === JSON.stringify(b));
const shown = (v) => (v === NONE ? 'nothing' : JSON.stringify(v)?.slice(0, 120));

export class Ledger {
  constructor() {
    this.slots = new Map();    // "scope\u0000key" → { acked, unsure: [] }
    this.members = new Map();  // set name → Map member → in it (true) or removed (false)
    this.acknowledged = 0;     // every acknowledged write, superseded ones included
  }

  #slot(scope, key) {
    const id = `${scope}\u0000${key}`;
    let s = this.slots.get(id);
    if (!s) this.slots.set(id, (s = { acked: NONE, unsure: [] }));
    return s;
  }

  /**
   * Records the outcome of writing `value` (NONE for a removal) to a slot: 'acked' when the
   * service said it was stored, 'unsure' when the answer never came, 'refused' when the service
   * said no (nothing changed).
   */
  wrote(scope, key, value, outcome) {
    const s = this.#slot(scope, key);
    if (outcome === 'acked') {
      s.acked = value;
      s.unsure = [];
      this.acknowledged++;
    } else if (outcome === 'unsure') {
      s.unsure.push(value);
    }
  }

  /** Whether a slot has ever been written (only those are checked). */
  has(scope, key) { return this.slots.has(`${scope}\u0000${key}`); }

  /** The keys of a scope written so far. */
  keys(scope) {
    const prefix = `${scope}\u0000`;
    return [...this.slots.keys()].filter((id) => id.startsWith(prefix)).map((id) => id.slice(prefix.length));
  }

  /** Null when `actual` is a value the slot may hold now, else a sentence saying what was lost. */
  verify(scope, key, actual) {
    const s = this.#slot(scope, key);
    if (same(actual, s.acked) || s.unsure.some((v) => same(actual, v))) return null;
    const also = s.unsure.length ? ` (or one of ${s.unsure.length} unanswered writes)` : '';
    return `${scope} ${key}: holds ${shown(actual)}, acknowledged ${shown(s.acked)}${also}`;
  }

  #set(name) {
    let m = this.members.get(name);
    if (!m) this.members.set(name, (m = new Map()));
    return m;
  }

  /** A member of a set the service acknowledged adding. */
  added(set, member) {
    this.#set(set).set(member, true);
    this.acknowledged++;
  }

  /** The outcome of removing a member: once acknowledged it must stay out; unanswered, either may be. */
  removed(set, member, outcome) {
    if (outcome === 'acked') {
      this.#set(set).set(member, false);
      this.acknowledged++;
    } else if (outcome === 'unsure') {
      this.#set(set).delete(member);
    }
  }

  /** The members of `set` missing from `present` (an array), or back in it, as sentences. */
  verifyMembers(set, present) {
    const have = new Set(present);
    return [...this.#set(set)].filter(([m, inside]) => inside !== have.has(m))
      .map(([m, inside]) => `${set}: ${m} ${inside ? 'was acknowledged and is gone' : 'was removed, acknowledged, and is back'}`);
  }

  /** How many things a full check looks at. */
  get size() {
    let n = this.slots.size;
    for (const m of this.members.values()) n += m.size;
    return n;
  }
}
