// The page's own settings in local storage, which may refuse (private modes, full disks).

/** The setting `key`; a refused read is "not set". */
export function readLocal(key) {
  try { return localStorage.getItem(key); } catch { return null; }
}

/** Sets `key`; a refused write is logged and otherwise ignored. */
export function writeLocal(key, value) {
  try { localStorage.setItem(key, value); } catch (err) { console.warn('storage', key, err?.message ?? err); }
}
