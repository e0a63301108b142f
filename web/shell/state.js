// The shell's one state record, which every part of the page reads and writes.

/** The shell's one record; its fields change in place, the record is never replaced. */
export const state = {
  me: null,
  online: true,
  builtins: [],
  carts: [],
  rooms: [],
  slot: null,
  conns: new Map(),
  blocks: undefined,
  // The page's own bookkeeping, kept here so that everything that changes lives in one place.
  /** The timer that hides the toast. */
  toastTimer: 0,
  /** The sheet now shown: how to end it without an answer (it gives way to another sheet or a route). */
  shownSheet: null,
  /** The number of the latest draw, so that a slower draw that a later one overtook is dropped. */
  renderSeq: 0,
  /** The view now drawn in #view. */
  drawnView: null,
  /** Permission keys asked about since the page loaded: a "Not now" holds until the next load. */
  askedPermissions: new Set(),
  /** Claims offered for approval in this run of the page; each is offered once, so never emptied. */
  approving: new Set(),
  /** Built-ins being made the person's own now (slug → the promise of the cloud id): one upload each. */
  ensuring: new Map(),
  /** True once the service said that this device was removed from its person. */
  removed: false,
  /** The version last offered as an update since the page loaded: "Later" keeps it from coming back. */
  updateOffered: '',
};
