// A frame answers as soon as its element exists, while it may still hold the blank page every
// new frame starts with: what a test reads in it before the real page has loaded isn't there
// yet, or is gone once that page replaces it.

/** Waits until `frame` holds a page of its own, loaded; `options` as for waitForFunction. */
export function pageLoaded(frame, options) {
  return frame.waitForFunction(() => location.href !== 'about:blank' && document.readyState === 'complete', null, options);
}
