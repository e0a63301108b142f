// Text helpers: markup built with a tag that escapes every value, the lettered glyph that stands
// in for a missing icon, and short local dates and sizes.

/** The first element matching `sel`, in the document or within `root`. */
export function $(sel, root = document) {
  return root.querySelector(sel);
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Text made safe for HTML, attributes included; a missing value is the empty string. */
export function esc(s) {
  if (s === null || s === undefined) return '';
  return String(s).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

const MARKUP = Symbol('markup');

/** Text that `html` inserts as it is: only for markup this page made itself. */
export function raw(text) {
  return { [MARKUP]: String(text ?? ''), toString() { return this[MARKUP]; } };
}

/** One inserted value: markup as it is, a list item by item, nothing for null, undefined or false, else escaped text. */
function inserted(value) {
  if (value === null || value === undefined || value === false) return '';
  if (Array.isArray(value)) return value.map(inserted).join('');
  if (typeof value === 'object' && MARKUP in value) return value[MARKUP];
  return esc(value);
}

/**
 * The tag of every template that makes markup: each inserted value is escaped unless it is
 * markup itself (made by `html` or marked with `raw`). A line break in the template and the
 * indentation after it are dropped, so long markup spans lines between its tags. The result is
 * markup, and is the markup's text wherever a string is wanted (innerHTML).
 */
export function html(strings, ...values) {
  return raw(strings.map((text) => text.replace(/\n[ \t]*/g, ''))
    .reduce((out, text, i) => out + inserted(values[i - 1]) + text));
}

const CART_OUTLINE = 'M80 56H368L432 120V456H80Z M120 96H376V312H120Z M144 400H176V456H144Z M200 400H232V456H200Z M256 400H288V456H256Z M312 400H344V456H312Z';
/** The product mark's outline (index.html draws the same one in the page header). */
export const MARK_OUTLINE = 'M80 56H368L432 120V456H80Z M136 112H376V312H136Z M144 400H176V456H144Z M200 400H232V456H200Z M256 400H288V456H256Z M312 400H344V456H312Z';

/** The lettered cartridge that stands in for a missing icon, as markup text. */
export function glyph(letter) {
  return String(html`<svg class="glyph" viewBox="0 0 512 512" aria-hidden="true">
    <path fill="currentColor" fill-rule="evenodd" d="${CART_OUTLINE}"/>
    <text x="248" y="262" text-anchor="middle" font-size="170" font-weight="700" font-family="Helvetica Neue, Arial, sans-serif" fill="currentColor">${letter}</text></svg>`);
}

/** The lettered stand-in for a name's missing icon. */
export const glyphOf = (name) => raw(glyph(initial(name)));

/** The first character of a name in upper case, "?" for an empty one. */
function initial(name) {
  const first = [...String(name ?? '')][0];
  return first ? first.toUpperCase() : '?';
}

/** A short local date: day and month, and the year only when it isn't this one. */
export function fmtDate(iso) {
  if (iso === null || iso === undefined || iso === '') return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  const otherYear = date.getFullYear() !== new Date().getFullYear();
  return date.toLocaleDateString(undefined, { day: 'numeric', month: 'short', ...(otherYear ? { year: 'numeric' } : {}) });
}

const KILO = new Intl.NumberFormat(undefined, { style: 'unit', unit: 'kilobyte', unitDisplay: 'short', maximumFractionDigits: 1 });
const MEGA = new Intl.NumberFormat(undefined, { style: 'unit', unit: 'megabyte', unitDisplay: 'short', maximumFractionDigits: 1 });

/** A short local size in decimal units; never below 0.1 kB, so a tiny package doesn't read as empty. */
export function fmtBytes(n) {
  const bytes = Number(n) || 0;
  return bytes >= 1e6 ? MEGA.format(bytes / 1e6) : KILO.format(Math.max(bytes / 1000, 0.1));
}
