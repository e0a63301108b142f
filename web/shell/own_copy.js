// Making a built-in cartridge the person's own: a cloud cartridge of its files, with its saved data.
import { api } from '../api.js';
import { copyStore } from '../sync.js';
import { state } from './state.js';
import { readLocal, writeLocal } from './local_storage.js';
import { loadCloud } from './loading.js';

/** The files of a built-in, as its catalogue lists them, read from the page assets. */
async function builtinFiles(entry) {
  const files = {};
  for (const file of entry.files || []) {
    const res = await fetch(`cartridges/${entry.slug}/${file}`);
    if (!res.ok) throw new Error(`Couldn't read ${file} of ${entry.name} (${res.status}).`);
    files[file] = new Uint8Array(await res.arrayBuffer());
  }
  return files;
}

/**
 * The cloud id of the slot's cartridge; a built-in first becomes the person's own cloud
 * cartridge, once per device, and its saved data goes along. Fails with the failed step's error.
 */
export async function ensureCloud(slot) {
  if (slot.cloudId) return slot.cloudId;
  const entry = slot.builtin ?? state.builtins.find((b) => b.slug === slot.id);
  if (!entry) throw new Error("That built-in cartridge isn't here.");
  const stored = readLocal(`qb:builtin-cloud:${entry.slug}`);
  if (stored && state.carts.some((c) => c.id === stored)) return stored;
  // A second "Make it mine" while the first is uploading waits for it instead of uploading again.
  if (!state.ensuring.has(entry.slug)) {
    state.ensuring.set(entry.slug, uploadBuiltin(entry).finally(() => state.ensuring.delete(entry.slug)));
  }
  return state.ensuring.get(entry.slug);
}

async function uploadBuiltin(entry) {
  const files = await builtinFiles(entry);
  const { zipSync } = await import('../vendor/fflate.js');
  const { id } = await api('POST', '/v1/cartridges', { name: entry.name });
  await api('POST', `/v1/cartridges/${encodeURIComponent(id)}/versions`, zipSync(files), 'application/zip');
  writeLocal(`qb:builtin-cloud:${entry.slug}`, id);
  copyStore(`builtin:${entry.slug}`, id);
  // The copy takes the built-in's place on the shelf from now on.
  await loadCloud();
  return id;
}
