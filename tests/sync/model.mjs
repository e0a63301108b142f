// The sync checker's reference model of a declared collection, written from the rules a
// cartridge is told (docs/cartridges.md), not from web/sync.js: a record of an object is named by
// its member name; one of a list by its `id` when that is a string or a number (1 and "1" are
// one record), otherwise by its content, and a second record with a name already taken is
// another record, named by how many came before it.
// A write counts against what the cartridge held: a new or changed record is changed now, a
// record it left out is deleted now, except one that arrived from another device since its last
// read and that it hasn't written since, which the write can't have meant. Per record the latest change or deletion stands.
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

/** The name a record of a list goes by when no other record of the list has it. */
function baseName(rec) {
  const id = rec?.id;
  return typeof id === 'string' || typeof id === 'number' ? String(id) : `#${canonical(rec)}`;
}

/**
 * A collection's records in order as [name, base, text]: the name it goes by, the name it
 * would go by alone, and its canonical text (with its name, for an object of records by name).
 */
export function records(value) {
  if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
    return Object.entries(value).map(([name, v]) => [name, name, canonical({ [name]: v })]);
  }
  const out = [];
  const taken = new Set();
  const next = new Map();
  for (const rec of Array.isArray(value) ? value : []) {
    const base = baseName(rec);
    let name = base;
    if (taken.has(name)) {
      let k = next.get(base) ?? 1;
      while (taken.has(`${base}+${k}`)) k += 1;
      next.set(base, k + 1);
      name = `${base}+${k}`;
    }
    taken.add(name);
    out.push([name, base, canonical(rec)]);
  }
  return out;
}

/** A collection's records by name: Map name → text. */
export function named(value) {
  return new Map(records(value).map(([name, , text]) => [name, text]));
}

/** The records a person should end with, from every device's writes. */
export class RecordModel {
  /** name → {at, text, base} for the latest change, {at, text: null, base} for a deletion. */
  last = new Map();
  /** The names that more than one record of a list had at some time. */
  repeated = new Set();

  /** Notes the repeated names of a collection that a device held. */
  saw(value) {
    for (const [name, base] of records(value)) if (name !== base) this.repeated.add(base);
  }

  /**
   * A cartridge turned `before` (what it held) into `after` at `at`; `arrived` holds the names
   * that changed on its device since it last read the key.
   */
  write(before, after, at, arrived) {
    this.saw(before);
    this.saw(after);
    const now = new Map(records(after).map(([name, base, text]) => [name, { base, text }]));
    const was = records(before);
    const wasText = named(before);
    for (const [name, { base, text }] of now) {
      if (wasText.get(name) === text) continue;
      this.#note(name, at, text, base);
      arrived.delete(name); // the cartridge's own version now, its to delete
    }
    for (const [name, base] of was) if (!now.has(name) && !arrived.has(name)) this.#note(name, at, null, base);
  }

  #note(name, at, text, base) {
    const prior = this.last.get(name);
    if (!prior || prior.at < at) this.last.set(name, { at, text, base });
  }

  /** The records that should survive, as their texts, sorted (repeated names left out). */
  expected() {
    return [...this.last.values()].filter((e) => e.text !== null && !this.repeated.has(e.base)).map((e) => e.text).sort();
  }

  /** The records of a collection the model speaks for, as their texts, sorted. */
  held(value) {
    return records(value).filter(([, base]) => !this.repeated.has(base)).map(([, , text]) => text).sort();
  }
}
