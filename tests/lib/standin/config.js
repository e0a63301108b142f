// Test stand-in for the shell's config.js, served only while web/config.js doesn't exist yet.
// Same exports and the same rules for the parts the tests lean on.
const query = new URLSearchParams(location.search).get('api');
export const API_BASE = (query || location.origin).replace(/\/$/, '');
export const IS_APP = typeof window.quillbinNative === 'object' && window.quillbinNative !== null;
const ua = navigator.userAgent;
export const PLATFORM = /iPhone|iPad|iPod/.test(ua) ? 'ios' : ua.includes('Android') ? 'android'
  : ua.includes('Mac') ? 'macos' : ua.includes('Win') ? 'windows' : ua.includes('Linux') ? 'linux' : 'web';
