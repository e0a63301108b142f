// Drawing the current tab (Shelf, Make, Shared or Me) into #view.
import { state } from './state.js';
import { $ } from './markup.js';
import { viewShelf } from './shelf_view.js';
import { viewMake } from './make_view.js';
import { viewShared } from './shared_view.js';
import { viewMe } from './me_view.js';

/** The tab that the fragment names, "shelf" when it names none. */
function currentTab() {
  return (/^#\/(\w+)/.exec(location.hash) || [])[1] || 'shelf';
}

/** Draws the current tab into #view. A slower draw that a later one overtook is dropped. */
export async function render() {
  const seq = ++state.renderSeq;
  const tab = currentTab();
  for (const el of document.querySelectorAll('[data-tab]')) el.classList.toggle('on', el.dataset.tab === tab);
  const view = ['make', 'shared', 'me'].includes(tab) ? tab : 'shelf';
  const markup = view === 'make' ? viewMake() : view === 'shared' ? viewShared() : view === 'me' ? await viewMe() : viewShelf();
  if (seq !== state.renderSeq) return;
  const area = $('#view');
  // A background redraw of the same view keeps what the person is typing.
  const typed = state.drawnView === view ? typedInputs(area) : [];
  area.innerHTML = markup;
  state.drawnView = view;
  restoreInputs(area, typed);
}

function typedInputs(area) {
  return [...area.querySelectorAll('input[id]')]
    .filter((input) => input.value !== input.defaultValue)
    .map((input) => ({
      id: input.id, value: input.value, focused: document.activeElement === input,
      start: input.selectionStart, end: input.selectionEnd,
    }));
}

function restoreInputs(area, typed) {
  for (const t of typed) {
    const input = area.querySelector(`#${CSS.escape(t.id)}`);
    if (!input) continue;
    input.value = t.value;
    if (t.focused) {
      input.focus();
      try { input.setSelectionRange(t.start, t.end); } catch { /* not a text input */ }
    }
  }
}
