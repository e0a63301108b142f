/*
 * Holds the page script and the relay script as raw strings and hands out copies of them. The
 * relay's copy has its placeholder replaced by the launch's secret. A page call gets an id, its
 * promise callbacks are stored under that id, and a call event is raised with JSON detail. The
 * relay validates that event, posts it with the secret to the host's handler, and raises an answer
 * event that the page script settles by id. Host events travel the other way, through
 * quillbinDeliver and an event listener, to every registered link listener.
 */
#include "bridge_scripts.h"

namespace quillbin {

namespace {

// Runs before the page's own scripts. Every operation answers a promise, except
// sendNotification (fire and forget) and getCurrentWindow (answers at once).
constexpr const char* kPageScript = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'quillbinNative')) return;
  const CALL = 'quillbin-native:call', ANSWER = 'quillbin-native:answer', EVENT = 'quillbin-native:event';
  const pending = new Map();
  const linkListeners = [];
  let nextId = 1;

  const parse = (text) => { try { return JSON.parse(text); } catch { return null; } };

  window.addEventListener(ANSWER, (event) => {
    const answer = typeof event.detail === 'string' ? parse(event.detail) : null;
    const settle = answer && pending.get(answer.id);
    if (!settle) return;
    pending.delete(answer.id);
    if (answer.ok) settle.resolve(answer.value);
    else settle.reject(new Error(String(answer.error)));
  });

  window.addEventListener(EVENT, (event) => {
    const message = typeof event.detail === 'string' ? parse(event.detail) : null;
    if (!message || message.event !== 'links.open' || !Array.isArray(message.payload)) return;
    for (const listener of linkListeners.slice()) {
      try { listener(message.payload.slice()); } catch (error) { console.error(error); }
    }
  });

  function call(method, params = {}) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      window.dispatchEvent(new CustomEvent(CALL, { detail: JSON.stringify({ id, method, params }) }));
    });
  }

  const text = (value) => (value === undefined || value === null ? '' : String(value));

  const currentWindow = Object.freeze({
    setBackgroundColor: (color) =>
      call('window.set_background_color', { color: color === undefined || color === null ? null : String(color) }),
  });

  const native = Object.freeze({
    notification: Object.freeze({
      isPermissionGranted: () => call('notification.is_permission_granted'),
      requestPermission: () => call('notification.request_permission'),
      // Answers whether a notification service took it (false when none answered).
      sendNotification(options) {
        const o = typeof options === 'string' ? { title: options } : options || {};
        return call('notification.send', { title: text(o.title), body: text(o.body) }).then((shown) => shown === true, () => false);
      },
    }),
    opener: Object.freeze({
      openUrl: (url) => call('opener.open_url', { url: text(url) }),
    }),
    links: Object.freeze({
      getCurrent: () => call('links.get_current'),
      onOpenUrl(listener) {
        if (typeof listener !== 'function') return Promise.reject(new Error('onOpenUrl needs a function'));
        linkListeners.push(listener);
        return call('links.listen');
      },
    }),
    updater: Object.freeze({
      // Nothing when there is no newer version; else the update, which installs the version
      // the host itself found (the page can't name another file).
      async check() {
        const found = await call('updater.check');
        if (!found || typeof found !== 'object') return null;
        return Object.freeze({
          version: String(found.version),
          body: typeof found.body === 'string' ? found.body : null,
          date: typeof found.date === 'string' ? found.date : null,
          currentVersion: String(found.current_version),
          downloadAndInstall: () => call('updater.download_and_install'),
        });
      },
    }),
    process: Object.freeze({
      relaunch: () => call('process.relaunch'),
    }),
    files: Object.freeze({
      // Asks where to save `text` as `name` (the desktop's save dialog); answers
      // { folder, name } where it went, or null when the person cancelled.
      saveText: (name, contents) => call('files.save_text', { name: text(name), text: text(contents) }),
    }),
    window: Object.freeze({
      getCurrentWindow: () => currentWindow,
    }),
  });
  Object.defineProperty(window, 'quillbinNative', { value: native, enumerable: true });
})();
)JS";

// Lives in the isolated world; "@SECRET@" is replaced by the launch's secret.
constexpr const char* kRelayScript = R"JS((() => {
  'use strict';
  const SECRET = '@SECRET@';
  const CALL = 'quillbin-native:call', ANSWER = 'quillbin-native:answer', EVENT = 'quillbin-native:event';
  const handler = window.webkit.messageHandlers.quillbin;
  const send = (type, message) => window.dispatchEvent(new CustomEvent(type, { detail: JSON.stringify(message) }));

  window.addEventListener(CALL, (event) => {
    if (typeof event.detail !== 'string') return;
    let request;
    try { request = JSON.parse(event.detail); } catch { return; }
    if (!request || !Number.isSafeInteger(request.id) || typeof request.method !== 'string') return;
    const params = request.params && typeof request.params === 'object' ? request.params : {};
    handler.postMessage({ secret: SECRET, method: request.method, params }).then(
      (value) => send(ANSWER, { id: request.id, ok: true, value }),
      (error) => send(ANSWER, { id: request.id, ok: false, error: String(error && error.message !== undefined ? error.message : error) }));
  });

  // The host calls this to hand events (links that reached the program) to the page.
  globalThis.quillbinDeliver = (event, payload) => send(EVENT, { event, payload });
})();
)JS";

}  // namespace

// The script returns early if quillbinNative already exists. It ignores answers whose detail is
// not a JSON string or whose id is not pending. It rejects with an Error built from the answer's
// error text. sendNotification turns any rejection into false. quillbinNative is defined with
// defineProperty and no writable or configurable flag, so page code can neither replace nor delete
// it.
std::string bridge_page_script() { return kPageScript; }

// The relay drops call events whose detail is not a string, not JSON, lacks a safe-integer id or
// lacks a string method. Params that are not an object are sent as {}. A rejection is reported by
// its message when it has one, else as the error turned to a string.
std::string bridge_relay_script(const std::string& secret) {
  std::string script = kRelayScript;
  constexpr std::string_view kMarker = "@SECRET@";
  // Replaces only the first marker, and the relay holds exactly one. The secret is hex, so placing
  // it inside the script's single-quoted string needs no escaping.
  script.replace(script.find(kMarker), kMarker.size(), secret);
  return script;
}

}  // namespace quillbin
