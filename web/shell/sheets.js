// The toast and the modal sheet: one short notice, and one question at a time over the page.
import { state } from './state.js';
import { $, html, raw } from './markup.js';

/** A one-line notice, as plain text, for 2600 ms from now. */
export function toast(msg) {
  const el = $('#toast');
  el.textContent = String(msg ?? '');
  el.classList.add('on');
  clearTimeout(state.toastTimer);
  state.toastTimer = setTimeout(() => el.classList.remove('on'), 2600);
}

/**
 * Shows a modal sheet of `body` (markup, from `html` or as text); resolves to the pressed
 * button's value (a function value is called with the sheet element at the press), or null for
 * Escape or a click beside it.
 */
export function sheet(body, buttons = [{ label: 'Close', value: null }], onMount) {
  const el = $('#sheet');
  state.shownSheet?.drop();
  return new Promise((resolve) => {
    let settled = false;
    const stop = () => {
      settled = true;
      document.removeEventListener('keydown', onKey);
      el.onclick = null;
      state.shownSheet = null;
    };
    const answer = (value) => {
      if (settled) return;
      stop();
      el.hidden = true;
      el.replaceChildren();
      resolve(value);
    };
    const onKey = (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      answer(null);
    };
    const actions = buttons.map((b, i) =>
      html`<button type="button" class="btn${b.solid ? ' solid' : ''}" data-i="${i}">${b.label}</button>`);
    el.innerHTML = html`<div class="sheet-body">${raw(body)}<div class="sheet-actions">${actions}</div></div>`;
    el.hidden = false;
    state.shownSheet = { drop: stop };
    onMount?.(el);
    if (settled) return; // onMount replaced this sheet with another
    document.addEventListener('keydown', onKey);
    el.onclick = (e) => {
      if (e.target === el) { answer(null); return; }
      const pressed = e.target.closest('[data-i]');
      if (!pressed || !el.contains(pressed)) return;
      const value = buttons[Number(pressed.dataset.i)]?.value;
      if (typeof value !== 'function') { answer(value ?? null); return; }
      let result = null;
      try { result = value(el); } catch (err) { console.error('sheet', err); }
      answer(result);
    };
    $('.sheet-actions [data-i]', el)?.focus();
  });
}

/** True while a sheet is shown. */
export function sheetOpen() {
  return !$('#sheet').hidden;
}

/** Presses the sheet's first button, so a waiting sheet answers as if the person had. */
export function closeSheet() {
  $('#sheet [data-i]')?.click();
}

/** Hides and empties the shown sheet; the operation that opened it gets no answer. */
export function dismissSheet() {
  const el = $('#sheet');
  state.shownSheet?.drop();
  el.hidden = true;
  el.replaceChildren();
}

/**
 * A sheet's answer, or null once the sheet left the screen without one (a route or another
 * sheet took its place), so that whoever waits on it is never left waiting for good.
 */
export function sheetOrGone(body, buttons) {
  return new Promise((resolve) => {
    let watcher = null;
    sheet(body, buttons, (el) => {
      const body = el.firstElementChild;
      watcher = new MutationObserver(() => {
        if (el.contains(body)) return;
        watcher.disconnect();
        // An answered sheet empties itself too; its answer settles first.
        setTimeout(() => resolve(null));
      });
      watcher.observe(el, { childList: true });
    }).then((value) => { watcher?.disconnect(); resolve(value); });
  });
}

/**
 * Opens a sheet and answers [its answer, shown()], where shown() stays true only while this very
 * sheet is on screen: a sheet that gave way to another or to a route never answers, and a loop
 * that waits on it must still stop.
 */
export function sheetWhileShown(markup, buttons, onMount) {
  let body = null;
  const answer = sheet(markup, buttons, (el) => {
    body = el.firstElementChild;
    onMount?.(el);
  });
  return [answer, () => !!body?.isConnected && sheetOpen()];
}
