// Where the service is and what the page runs in. Everything here is decided once, when the
// page loads, and stays fixed for its life.
import { BUILD_API, PAGE_API } from './env.js';

/** The desktop program serves the page under its own scheme. */
const ASSET_SCHEME = 'quillbin-app:';
/** Where a web view can't serve a private scheme, the host serves the pages under this http host. */
const ASSET_HOST = 'quillbin-app.localhost';
/** A development service on this machine. */
const LOCAL_API = 'http://localhost:8790';

/** True when the page came from the native host rather than from an ordinary web server. */
export const NATIVE = location.protocol === ASSET_SCHEME || location.hostname === ASSET_HOST;

// A page that a service served talks to that service, on whatever address it was reached.
const DEFAULT_API = NATIVE ? BUILD_API
  : PAGE_API ? PAGE_API
  : (location.hostname === 'localhost' || location.hostname === '127.0.0.1') ? LOCAL_API
  : BUILD_API;

/**
 * The base address in use. An `?api=` parameter is remembered under "qb:api" and wins from then
 * on; only clearing local storage drops it. Never ends in "/".
 */
export const API_BASE = chooseApiBase();

/** True when the native host defined its bridge in this page. */
export const IS_APP = typeof window.quillbinNative === 'object' && window.quillbinNative !== null;

/** "ios", "android", "macos", "windows", "linux" or "web". */
export const PLATFORM = detectPlatform(navigator.userAgent, navigator.maxTouchPoints || 0);

function chooseApiBase() {
  let base;
  try {
    const given = new URLSearchParams(location.search).get('api');
    if (given) localStorage.setItem('qb:api', given);
    base = localStorage.getItem('qb:api') || DEFAULT_API;
  } catch {
    base = DEFAULT_API;
  }
  return base.endsWith('/') ? base.slice(0, -1) : base;
}

function detectPlatform(ua, touchPoints) {
  // Tablets that present themselves as desktops still report touch points.
  if (/iPhone|iPad|iPod/.test(ua) || (ua.includes('Macintosh') && touchPoints > 1)) return 'ios';
  // Android user agents also say "Linux", so Android is asked first.
  if (ua.includes('Android')) return 'android';
  if (ua.includes('Mac')) return 'macos';
  if (ua.includes('Win')) return 'windows';
  if (ua.includes('Linux')) return 'linux';
  return 'web';
}
