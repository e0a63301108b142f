// The page's own settings in local storage, which may refuse (private modes, full disks).

/** Local storage that may refuse (private modes, full disks): a refused read is "not set". */
export function readLocal(key) {
  try { return localStorage.getItem(key); } catch { return null; }
}
export function writeLocal(key, value) {
  try { localStorage.setItem(key, value); } catch (err) { console.warn('storage', key, err?.message ?? err); }
}
