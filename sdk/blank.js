/*
 * blank.js: the Quillbin cartridge SDK, version 1.
 *
 * Include it in your cartridge's index.html ahead of your own script:
 *
 *     <script src="blank.js"></script>
 *     <script> blank.ready.then(() => blank.store.get('notes')).then(draw); </script>
 *
 * It defines the global `blank`. Inside Quillbin every call becomes a message to the shell
 * and comes back as a promise. Opened on its own (any static file server), it answers from
 * the browser's local storage and notifications, so a cartridge can be tried while it is
 * built; live rooms and the notification list work only inside Quillbin.
 */
(function () {
  'use strict';
  // Included twice: the first copy stays, with its one message listener.
  if (typeof window.blank !== 'undefined') return;

  var inShell = window.parent !== window;
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  var namespace = 'quillbin:dev:' + location.pathname + ':';
  var devTimers = new Map();
  // The longest wait a page timer keeps; longer waits are re-armed in steps.
  var MAX_TIMER_MS = 2147483647;

  function failure(code, message) {
    var err = new Error(message || 'Failed');
    err.code = code;
    return err;
  }

  function emit(name, data) {
    var list = listeners.get(name);
    if (!list) return;
    list.slice().forEach(function (fn) {
      try { fn(data); } catch (err) { console.error(err); }
    });
  }

  function on(name, fn) {
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(fn);
    return function () { off(name, fn); };
  }

  function off(name, fn) {
    var list = listeners.get(name);
    if (!list) return;
    var kept = list.filter(function (f) { return f !== fn; });
    if (kept.length) listeners.set(name, kept); else listeners.delete(name);
  }

  window.addEventListener('message', function (ev) {
    if (!inShell || ev.source !== window.parent) return;
    var msg = ev.data;
    if (!msg || typeof msg !== 'object' || msg.quillbin !== 1) return;
    if (msg.id != null && pending.has(msg.id)) {
      var settle = pending.get(msg.id);
      pending.delete(msg.id);
      if (msg.error) settle.reject(failure(msg.error.code, msg.error.message));
      else settle.resolve(msg.result);
    } else if (typeof msg.event === 'string') {
      emit(msg.event, msg.data);
    }
  });

  // The shell's own shortcuts (eject, and the shelf's first nine) work wherever the focus is:
  // a key the cartridge left alone is passed up. Only these keys, so typing stays private.
  function isShellShortcut(ev) {
    var modifier = ev.ctrlKey || ev.metaKey;
    if (ev.key === 'Escape') return true;
    if (!modifier) return false;
    return ev.key === 'e' || ev.key === 'E' || /^Digit[1-9]$/.test(ev.code) || /^[1-9]$/.test(ev.key);
  }

  window.addEventListener('keydown', function (ev) {
    if (!inShell || !isShellShortcut(ev)) return;
    // Asked once the event has reached every listener, the cartridge's later ones included.
    setTimeout(function () {
      if (ev.defaultPrevented) return;
      window.parent.postMessage({ quillbin: 1, shortcut: {
        key: ev.key, code: ev.code, ctrlKey: ev.ctrlKey, metaKey: ev.metaKey,
      } }, '*');
    }, 0);
  });

  function call(method, params) {
    if (!inShell) {
      return new Promise(function (resolve) { resolve(standalone(method, params || {})); });
    }
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      window.parent.postMessage({ quillbin: 1, id: id, method: method, params: params || {} }, '*');
    });
  }

  // ---- stand-alone answers, from this origin's local storage ----

  function devKey(key) { return namespace + key; }

  function devGet(key) {
    var text = localStorage.getItem(devKey(key));
    if (text === null) return null;
    try { return JSON.parse(text); } catch (err) { throw failure('failed', 'The stored value of ' + key + ' is not JSON.'); }
  }

  function devSet(key, value) {
    localStorage.setItem(devKey(key), JSON.stringify(value === undefined ? null : value));
    return true;
  }

  function devRemove(key) { localStorage.removeItem(devKey(key)); return true; }

  function devKeys(local) {
    var out = [];
    for (var i = 0; i < localStorage.length; i++) {
      var k = localStorage.key(i);
      if (k === null || k.indexOf(namespace) !== 0) continue;
      var rest = k.slice(namespace.length);
      var isLocal = rest.indexOf('local:') === 0;
      if (local && isLocal) out.push(rest.slice(6));
      else if (!local && !isLocal) out.push(rest);
    }
    return out;
  }

  function localName(key) { return key === undefined || key === null ? key : 'local:' + key; }

  function devNotify(title, body) {
    if (typeof Notification === 'undefined') return Promise.resolve({ shown: false });
    return Promise.resolve(Notification.requestPermission()).then(function (state) {
      if (state !== 'granted') return { shown: false };
      try {
        new Notification(String(title == null ? '' : title), { body: String(body == null ? '' : body) });
        return { shown: true };
      } catch (err) {
        return { shown: false };
      }
    });
  }

  function devArm(id, at, title, body) {
    clearTimeout(devTimers.get(id));
    var when = Date.parse(at);
    var wait = isFinite(when) ? Math.min(Math.max(when - Date.now(), 0), MAX_TIMER_MS) : 0;
    devTimers.set(id, setTimeout(function () {
      if (isFinite(when) && when - Date.now() > 1000) { devArm(id, at, title, body); return; }
      devTimers.delete(id);
      devNotify(title, body);
    }, wait));
  }

  function whenParsed() {
    if (document.readyState !== 'loading') return Promise.resolve();
    return new Promise(function (resolve) { document.addEventListener('DOMContentLoaded', resolve, { once: true }); });
  }

  function standalone(method, p) {
    switch (method) {
      case 'hello':
        // The title element may come after this script; read it once the page is parsed.
        return whenParsed().then(function () {
          return {
            cartridge: { id: 'dev', name: document.title || 'Cartridge' },
            me: { id: 'dev', name: 'You' }, room: null, platform: 'browser', standalone: true,
          };
        });
      case 'store.get': return devGet(p.key);
      case 'store.set': return devSet(p.key, p.value);
      case 'store.remove': return devRemove(p.key);
      case 'store.keys': return devKeys(false);
      case 'store.records': return true;
      case 'local.get': return devGet(localName(p.key));
      case 'local.set': return devSet(localName(p.key), p.value);
      case 'local.remove': return devRemove(localName(p.key));
      case 'local.keys': return devKeys(true);
      case 'notify.now': return devNotify(p.title, p.body);
      case 'notify.at': {
        var id = p.id ? String(p.id) : String(Date.now());
        devArm(id, p.at, p.title, p.body);
        return { id: id, at: p.at };
      }
      case 'notify.cancel':
        clearTimeout(devTimers.get(String(p.id)));
        devTimers.delete(String(p.id));
        return true;
      case 'share':
        if (navigator.share) {
          return navigator.share({ title: p.title, text: p.text, url: p.url }).then(function () { return true; });
        }
        if (!navigator.clipboard) throw failure('failed', 'This browser has no clipboard to copy to.');
        return navigator.clipboard.writeText(p.url || p.text || '').then(function () { return true; });
      case 'haptic': return false;
      default:
        throw failure('needs_shell', 'Open this cartridge in Quillbin to use ' + method + '.');
    }
  }

  // ---- the global ----

  function isoTime(at) { return typeof at === 'string' ? at : new Date(at).toISOString(); }

  // Sends at once, so requests leave in the order of the calls; a time that can't be
  // written as ISO 8601 rejects the call instead of throwing.
  function timed(method, o, rest) {
    var at;
    try { at = isoTime(o.at); } catch (err) { return Promise.reject(failure('failed', 'at must be a time.')); }
    var params = { at: at };
    for (var k in rest) params[k] = rest[k];
    return call(method, params);
  }
  function text(value) { return value === undefined ? '' : value; }

  var inRoom = false;
  var ready = call('hello');
  ready.then(function (hello) { if (hello && hello.room) inRoom = true; }, function () {});

  function store(prefix) {
    return {
      get: function (key) { return call(prefix + '.get', { key: key }); },
      set: function (key, value) { return call(prefix + '.set', { key: key, value: value }); },
      remove: function (key) { return call(prefix + '.remove', { key: key }); },
      keys: function () { return call(prefix + '.keys'); },
    };
  }

  var synced = store('store');
  // Declares that `key` holds a collection of records (an array of objects with an `id`, or
  // an object of records by name): devices then merge it record by record instead of the
  // last whole list winning.
  synced.records = function (key) { return call('store.records', { key: key }); };
  synced.local = store('local');
  synced.onChange = function (fn) { return on('store', fn); };

  function roomCall(method) {
    return function (params) { return call('room.' + method, params); };
  }

  window.blank = {
    version: 1,
    ready: ready,
    on: on,
    off: off,
    me: function () { return ready.then(function (hello) { return hello.me; }); },
    store: synced,
    notify: {
      now: function (o) {
        o = o || {};
        return call('notify.now', { title: o.title, body: text(o.body) });
      },
      at: function (o) {
        o = o || {};
        return timed('notify.at', o, { title: o.title, body: text(o.body), id: o.id });
      },
      cancel: function (id) { return call('notify.cancel', { id: id }); },
      list: function () { return call('notify.list'); },
    },
    room: {
      get active() { return inRoom; },
      get: function (key) { return call('room.get', { key: key }); },
      all: roomCall('all'),
      set: function (key, value) { return call('room.set', { key: key, value: value }); },
      remove: function (key) { return call('room.remove', { key: key }); },
      people: roomCall('people'),
      notify: function (o) {
        o = o || {};
        return call('room.notify', { title: o.title, body: text(o.body), to: o.to || 'others' });
      },
      remind: function (o) {
        o = o || {};
        return timed('room.remind', o, { title: o.title, body: text(o.body) });
      },
      reminders: roomCall('reminders'),
      unremind: function (id) { return call('room.unremind', { id: id }); },
      create: roomCall('create'),
      invite: roomCall('invite'),
      on: function (name, fn) { return on('room.' + name, fn); },
    },
    share: function (o) {
      o = o || {};
      return call('share', { title: o.title, text: o.text, url: o.url });
    },
    haptic: function (kind) { return call('haptic', { kind: kind || 'light' }); },
  };
})();
