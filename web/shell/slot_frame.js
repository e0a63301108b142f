// The frame a cartridge runs in: the sandboxed iframe, the chrome painted round it, and events
// sent into it.
import { state } from './state.js';

const FRAME_SANDBOX = 'allow-scripts allow-forms allow-modals allow-popups allow-downloads';
const FRAME_ALLOW = 'camera; microphone; geolocation; clipboard-write; fullscreen';

/** The sandboxed frame that runs the cartridge of `record`, not yet in the page. */
export function cartFrame(record) {
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', FRAME_SANDBOX);
  frame.setAttribute('allow', FRAME_ALLOW);
  frame.setAttribute('title', record.name);
  frame.setAttribute('src', record.src);
  return frame;
}

/** Colours the page's edges (and the native window, where allowed) like the frame round a cartridge. */
export function paintChrome(on) {
  const color = on ? getComputedStyle(document.documentElement).getPropertyValue('--chrome').trim() : '';
  document.documentElement.style.background = color;
  document.body.style.background = color;
  try {
    const win = window.quillbinNative?.window?.getCurrentWindow?.();
    win?.setBackgroundColor?.(on ? color : null)?.catch?.(() => {});
  } catch {
    // A window service that refuses leaves the window as it is.
  }
}

/** Sends an event to the cartridge in the slot; nothing when none is loaded. */
export function postEvent(event, data) {
  state.slot?.frame?.contentWindow?.postMessage({ quillbin: 1, event, data }, '*');
}
