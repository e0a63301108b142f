// The sync checker's reference model of a declared collection, written from the rules a
// cartridge is told (docs/cartridges.md), not from web/sync.js: a record is named by its `id`
// when that is a string or a number (1 and "1" are one record), otherwise by its content; a
// second record with a name already taken is another record, named by how many came before it.
// A write counts against what the cartridge last read: a new or changed record is changed now,
// a record it left out is deleted now, except one that arrived from another device since that
// read, which the write can't have meant. Per record the latest change or deletion stands.
// Ids are meant to be unique: where one repeats, both records are kept, but which of them a
// later change or deletion of that id reaches depends on their places in the list; the model
// leaves the records of such an id out (the devices must still agree on them).

/** JSON text with object names in order, so equal records have equal text. */
export function canonical(v) {
  if (Array.isArray(v)) return `[${v.map(canonical).join(',')}]`;
  if (v !== null && typeof v === 'object') {
    return `{${Object.keys(v).sort().map((k) => `${JSON.stringify(k)}:${canonical(v[k])}`).join(',')}}`;
  }
  return JSON.stringify(v);
}

/** The name a record goes by when no other record of its list has it. */
export function baseName(rec) {
  const id = rec?.id;
  return typeof id === 'string' || typeof id === 'number' ? String(id) : `#${canonical(rec)}`;
}

/** A list's records by name: Map name → canonical text. */
export function named(list) {
  const out = new Map();
  const next = new Map();
  for (const rec of Array.isArray(list) ? list : []) {
    const base = baseName(rec);
    let name = base;
    if (out.has(name)) {
      let k = next.get(base) ?? 1;
      while (out.has(`${base}+${k}`)) k += 1;
      next.set(base, k + 1);
      name = `${base}+${k}`;
    }
    out.set(name, canonical(rec));
  }
  return out;
}

/** The records a person should end with, from every device's writes. */
export class RecordModel {
  /** name → {at, text} for the latest change, {at, text: null} for a deletion. */
  last = new Map();
  /** The names that more than one record of a list had at some time. */
  repeated = new Set();

  /** Notes the repeated names of a list that a device held. */
  saw(list) {
    const seen = new Set();
    for (const rec of Array.isArray(list) ? list : []) {
      const base = baseName(rec);
      if (seen.has(base)) this.repeated.add(base);
      seen.add(base);
    }
  }

  /**
   * A cartridge turned `before` (what it held) into `after` at `at`; `arrived` holds the names
   * that changed on its device since it last read the key.
   */
  write(before, after, at, arrived) {
    this.saw(before);
    this.saw(after);
    const was = named(before);
    const now = named(after);
    for (const [name, text] of now) if (was.get(name) !== text) this.#note(name, at, text, text);
    for (const [name, text] of was) if (!now.has(name) && !arrived.has(name)) this.#note(name, at, null, text);
  }

  #note(name, at, text, record) {
    const prior = this.last.get(name);
    if (!prior || prior.at < at) this.last.set(name, { at, text, base: baseName(JSON.parse(record)) });
  }

  /** The records that should survive, as their texts, sorted (repeated names left out). */
  expected() {
    return [...this.last.values()].filter((e) => e.text !== null && !this.repeated.has(e.base)).map((e) => e.text).sort();
  }

  /** The records of `list` the model speaks for, as their texts, sorted. */
  held(list) {
    return (Array.isArray(list) ? list : []).filter((rec) => !this.repeated.has(baseName(rec))).map(canonical).sort();
  }
}
