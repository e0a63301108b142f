// Bringing the shelf up to date: who this device is, the cloud shelf, and the view drawn from them.
import { state } from './state.js';
import { sheetOpen } from './sheets.js';
import { loadCloud, loadMe } from './loading.js';
import { render } from './views.js';

/** What follows every refresh; the parts it names call refresh themselves, so app.js hands it in. */
let afterRefresh = () => {};

/** Sets what runs at the end of every refresh (once, at load). */
export function whenRefreshed(then) {
  afterRefresh = then;
}

/** Brings `me` and the cloud shelf up to date and redraws when nothing covers the view. */
export async function refresh() {
  await loadMe();
  await loadCloud();
  if (!state.slot && !sheetOpen()) await render();
  afterRefresh();
}
