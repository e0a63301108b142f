// The keyboard shortcuts: Escape and Ctrl+E eject, Ctrl+1 to Ctrl+9 open the shelf's items.
import { state } from './state.js';
import { sheetOpen } from './sheets.js';
import { shelfItems } from './shelf_view.js';
import { ejectSlot, openSlot } from './slot.js';

/**
 * Follows a shortcut key ({key, code, ctrlKey, metaKey}), pressed in the shell or passed up by
 * the cartridge; true when it was one.
 */
export function shortcut(e) {
  // While a sheet is shown, Escape and the shortcuts belong to it.
  if (sheetOpen()) return false;
  // Escape in one of the shell's own text fields (the Studio's prompt) leaves the field, not the
  // cartridge: ejecting would throw away what is being typed.
  const field = e.target?.closest?.('textarea, input, select, [contenteditable]');
  if (e.key === 'Escape' && field) { field.blur(); return true; }
  const modifier = e.ctrlKey || e.metaKey;
  if (state.slot && (e.key === 'Escape' || (modifier && (e.key === 'e' || e.key === 'E')))) {
    ejectSlot(true);
    return true;
  }
  const digit = modifier ? (/^Digit([1-9])$/.exec(e.code) || /^([1-9])$/.exec(e.key)) : null;
  const item = digit && shelfItems()[Number(digit[1]) - 1];
  if (!item) return false;
  openSlot(item.kind, item.id);
  return true;
}
