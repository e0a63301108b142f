// One live-room connection: a signed WebSocket to the room, its copy of the room's items and
// people, requests matched to replies by rid, a queue while the socket isn't open, and
// reconnects with a growing delay. Its owner gets every event and every status change.
import { roomSocket } from './api.js';

const FIRST_BACKOFF = 500;
const MAX_BACKOFF = 15000;
const REPLY_TIMEOUT = 15000;
const NO_ANSWER = "The room didn't answer.";
// The service's close code for a room it no longer serves live: don't come back.
const ENDED = 4001;

// What the service writes in place of an erased person's id. Their name, kept inside the items
// they wrote as the built-in cartridges' `byName`, goes with it.
const ERASED_WRITER = 'Someone';

/** An item's value as a cartridge may show it: an erased writer's name replaced by "Someone". */
function shownValue(by, value) {
  if (by !== ERASED_WRITER || !value || typeof value !== 'object' || typeof value.byName !== 'string') return value;
  return { ...value, byName: ERASED_WRITER };
}

export class RoomConn {
  /** Starts connecting at once; `onEvent` gets the first "connecting" status before this returns. */
  constructor(id, onEvent) {
    this.id = id;
    this.onEvent = onEvent;
    this.items = {};
    this.people = [];
    this.me = null;
    this.rid = 0;
    this.replies = new Map();
    this.queue = [];
    this.closed = false;
    this.backoff = FIRST_BACKOFF;
    this.status = 'connecting';
    this.ws = null;
    this.connect();
  }

  /** Stores the status and tells the owner. */
  setStatus(status) {
    this.status = status;
    this.onEvent({ ev: 'status', status });
  }

  /** Opens a new signed socket (a fresh time, nonce and signature each attempt). */
  async connect() {
    if (this.closed) return;
    this.setStatus('connecting');
    let ws;
    try {
      ws = await roomSocket(this.id);
    } catch {
      this.retry();
      return;
    }
    // close() may have come while the address was being signed.
    if (this.closed) { try { ws.close(); } catch { /* already closing */ } return; }
    this.ws = ws;
    ws.onopen = () => {
      this.setStatus('live');
      const waiting = this.queue;
      this.queue = [];
      for (const text of waiting) ws.send(text);
      for (const pending of this.replies.values()) if (!pending.ws) pending.ws = ws;
    };
    ws.onmessage = (e) => {
      // The room let this connection in: a socket it closes at once (too many connections)
      // keeps the delay growing.
      if (this.ws === ws) this.backoff = FIRST_BACKOFF;
      this.receive(e.data);
    };
    ws.onclose = (e) => {
      if (this.ws !== ws) return;
      this.dropReplies(ws);
      if (e.code === ENDED) {
        this.closed = true;
        this.setStatus('paused');
        return;
      }
      this.retry();
    };
    // Errors are followed by a close, which decides.
    ws.onerror = () => {};
  }

  /** Fails at once the requests sent on `ws`, now closed: their replies could only come on it. */
  dropReplies(ws) {
    for (const [rid, waiting] of this.replies) {
      if (waiting.ws !== ws) continue;
      this.replies.delete(rid);
      clearTimeout(waiting.timer);
      waiting.reject(new Error(NO_ANSWER));
    }
  }

  /** Schedules the next attempt after the current delay, then doubles the delay. */
  retry() {
    if (this.closed) return;
    this.setStatus('offline');
    setTimeout(() => this.connect(), this.backoff);
    this.backoff = Math.min(this.backoff * 2, MAX_BACKOFF);
  }

  /** One frame from the service: a reply settles its request; anything else updates and goes on. */
  receive(data) {
    let m;
    try { m = JSON.parse(data); } catch { return; }
    if (!m || typeof m !== 'object') return;
    if (m.rid !== undefined && this.replies.has(m.rid)) {
      const waiting = this.replies.get(m.rid);
      this.replies.delete(m.rid);
      clearTimeout(waiting.timer);
      if (m.ok === true) waiting.resolve(m.result);
      else waiting.reject(new Error(String(m.error)));
      return;
    }
    if (m.ev === 'hello') {
      this.items = m.items && typeof m.items === 'object' ? m.items : {};
      for (const item of Object.values(this.items)) {
        if (item && typeof item === 'object') item.value = shownValue(item.by, item.value);
      }
      this.people = Array.isArray(m.people) ? m.people : [];
      this.me = m.me;
    } else if (m.ev === 'change' && typeof m.key === 'string') {
      if (m.deleted === true) delete this.items[m.key];
      else {
        m.value = shownValue(m.by, m.value);
        this.items[m.key] = { value: m.value, v: m.v, by: m.by, at: m.at };
      }
    } else if (m.ev === 'presence') {
      this.people = Array.isArray(m.people) ? m.people : [];
    }
    this.onEvent(m);
  }

  /** Sends one request (without rid); answers its result, or fails with the room's error text. */
  send(op) {
    const rid = ++this.rid;
    const text = JSON.stringify({ ...op, rid });
    const answer = new Promise((resolve, reject) => {
      // Stopped by the reply: a busy room doesn't pile up a time-out for every answered request.
      const timer = setTimeout(() => {
        this.replies.delete(rid);
        reject(new Error(NO_ANSWER));
      }, REPLY_TIMEOUT);
      this.replies.set(rid, { resolve, reject, timer, ws: null });
    });
    if (this.ws && this.ws.readyState === WebSocket.OPEN) {
      this.ws.send(text);
      this.replies.get(rid).ws = this.ws;
    } else this.queue.push(text);
    return answer;
  }

  /** Finishes the connection for good; requests sent on its socket fail as it closes. */
  close() {
    this.closed = true;
    if (!this.ws) return;
    try { this.ws.close(); } catch { /* closing anyway */ }
  }
}
