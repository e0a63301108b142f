// The device's signing key and every call to the service. There are no accounts: the service
// knows this device by its public key, and every request is signed with the private half, which
// never leaves the device.
import { API_BASE } from './config.js';

const DB_NAME = 'quillbin';
const DB_STORE = 'kv';
const IDENTITY = 'identity';
const WRITE_TIMEOUT_MS = 3000;
const OFFLINE_MESSAGE = "Can't reach Quillbin. Check the connection.";

/** A failed service call: `status` 0 with code "offline" when the service was out of reach. */
export class ApiError extends Error {
  constructor(status, code, message) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
  }
}

/** The loaded identity record, always with a usable `privateKey`; null until first needed. */
let identity = null;
/** The first load or creation still under way, so overlapping callers share one key. */
let pending = null;

// ---- encodings

const utf8 = new TextEncoder();

function base64url(bytes) {
  let bin = '';
  for (const b of new Uint8Array(bytes)) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function hex(bytes) {
  return Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, '0')).join('');
}

async function sha256(bytes) {
  return crypto.subtle.digest('SHA-256', bytes);
}

// ---- the identity store (IndexedDB, opened afresh for each operation)

function openDb() {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open(DB_NAME, 1);
    req.onupgradeneeded = () => req.result.createObjectStore(DB_STORE);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error || new Error('open failed'));
    req.onblocked = () => reject(new Error('open blocked'));
  });
}

/** The stored record, or null; a store that can't be read counts as empty. */
async function readRecord() {
  let db;
  try {
    db = await openDb();
    return await new Promise((resolve, reject) => {
      const req = db.transaction(DB_STORE, 'readonly').objectStore(DB_STORE).get(IDENTITY);
      req.onsuccess = () => resolve(req.result ?? null);
      req.onerror = () => reject(req.error);
    });
  } catch {
    return null;
  } finally {
    db?.close();
  }
}

/**
 * Stores the record. Some engines guard stored key objects with a keychain secret and can fail
 * or stall such a write when the keychain is out of reach, hence the time limit.
 */
function writeRecord(record) {
  let db = null;
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('write timed out')), WRITE_TIMEOUT_MS);
  });
  const write = (async () => {
    db = await openDb();
    await new Promise((resolve, reject) => {
      const tx = db.transaction(DB_STORE, 'readwrite');
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error || new Error('write failed'));
      tx.onabort = () => reject(tx.error || new Error('write failed'));
      tx.objectStore(DB_STORE).put(record, IDENTITY);
    });
  })();
  return Promise.race([write, timeout]).finally(() => { clearTimeout(timer); db?.close(); });
}

function deleteRecord() {
  return (async () => {
    const db = await openDb();
    try {
      await new Promise((resolve) => {
        const tx = db.transaction(DB_STORE, 'readwrite');
        tx.oncomplete = tx.onerror = tx.onabort = () => resolve();
        tx.objectStore(DB_STORE).delete(IDENTITY);
      });
    } finally {
      db.close();
    }
  })().catch(() => {});
}

// ---- the key

function algorithmOf(alg) {
  return alg === 'ed25519' ? { name: 'Ed25519' } : { name: 'ECDSA', namedCurve: 'P-256' };
}

async function lockPrivateKey(jwk, alg) {
  return crypto.subtle.importKey('jwk', jwk, algorithmOf(alg), false, ['sign']);
}

async function makeIdentity() {
  let alg = 'ed25519';
  let pair;
  try {
    pair = await crypto.subtle.generateKey(algorithmOf('ed25519'), true, ['sign', 'verify']);
  } catch {
    alg = 'p256';
    pair = await crypto.subtle.generateKey(algorithmOf('p256'), true, ['sign', 'verify']);
  }
  const key = `${alg}:${base64url(await crypto.subtle.exportKey('raw', pair.publicKey))}`;
  const created_at = new Date().toISOString();
  const jwk = await crypto.subtle.exportKey('jwk', pair.privateKey);
  const privateKey = await lockPrivateKey(jwk, alg);
  try {
    await writeRecord({ key, alg, created_at, privateKey });
  } catch {
    // The device stays usable with the key in its exported form. If even that can't be stored,
    // the key serves this run only and the next start makes another.
    await writeRecord({ key, alg, created_at, jwk, storage: 'jwk' }).catch(() => {});
  }
  return { key, alg, created_at, privateKey };
}

async function loadIdentity() {
  const record = await readRecord();
  if (!record) return makeIdentity();
  if (record.jwk) {
    const { jwk, storage, ...rest } = record;
    return { ...rest, privateKey: await lockPrivateKey(jwk, record.alg) };
  }
  return record;
}

/** Whether this device has a key; never makes one. */
export async function hasIdentity() {
  if (identity) return true;
  return (await readRecord()) !== null;
}

/** The identity record, made and stored on first use. */
export function getIdentity() {
  if (identity) return Promise.resolve(identity);
  if (!pending) {
    pending = loadIdentity().then(
      (record) => { identity = record; pending = null; return record; },
      (err) => { pending = null; throw err; },
    );
  }
  return pending;
}

/** Drops the key from memory and store; the next `getIdentity` makes a new person. */
export async function forgetIdentity() {
  identity = null;
  pending = null;
  await deleteRecord();
}

/** Four hex digits, a dash, four more: the start of the SHA-256 of the key string. */
export async function fingerprint() {
  const { key } = await getIdentity();
  const digits = hex(await sha256(utf8.encode(key))).slice(0, 8).toUpperCase();
  return `${digits.slice(0, 4)}-${digits.slice(4)}`;
}

// ---- signing

/**
 * The four signature parts of one request. The signed path is the path and query exactly as the
 * request line will carry them, so the URL parser's encoding decides, not the caller's.
 */
export async function signParts(method, path, body) {
  const id = await getIdentity();
  const url = new URL(API_BASE + path);
  const signedPath = url.pathname + url.search;
  const time = String(Math.floor(Date.now() / 1000));
  const nonce = base64url(crypto.getRandomValues(new Uint8Array(16)));
  const bodyHash = hex(await sha256(body ?? new Uint8Array(0)));
  const message = utf8.encode(['quillbin-v1', method, signedPath, time, nonce, bodyHash].join('\n'));
  const algorithm = id.alg === 'ed25519' ? { name: 'Ed25519' } : { name: 'ECDSA', hash: 'SHA-256' };
  const sig = base64url(await crypto.subtle.sign(algorithm, id.privateKey, message));
  return { key: id.key, time, nonce, sig };
}

function bodyBytes(body) {
  if (body === null || body === undefined) return null;
  if (body instanceof Uint8Array) return body;
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  // JSON leaves out members whose value is undefined, which is how optional fields stay unsent.
  return utf8.encode(JSON.stringify(body));
}

/** A signed call; resolves to the parsed answer, fails with `ApiError`. */
export async function api(method, path, body, contentType) {
  const bytes = bodyBytes(body);
  const parts = await signParts(method, path, bytes);
  const isBytes = body instanceof Uint8Array || body instanceof ArrayBuffer;
  const type = contentType || (isBytes ? 'application/zip' : 'application/json');
  let res;
  try {
    res = await fetch(API_BASE + path, {
      method,
      body: bytes,
      headers: {
        'content-type': type,
        'x-qb-key': parts.key,
        'x-qb-time': parts.time,
        'x-qb-nonce': parts.nonce,
        'x-qb-sig': parts.sig,
      },
    });
  } catch {
    throw new ApiError(0, 'offline', OFFLINE_MESSAGE);
  }
  let data = {};
  try {
    const text = await res.text();
    const parsed = text ? JSON.parse(text) : {};
    if (parsed && typeof parsed === 'object') data = parsed;
  } catch {
    // An empty or non-JSON answer (a proxy's error page, say) counts as an empty object.
  }
  if (!res.ok) {
    throw new ApiError(res.status, typeof data.error === 'string' ? data.error : 'error',
      typeof data.message === 'string' && data.message ? data.message : `Request failed (${res.status}).`);
  }
  return data;
}

/** A WebSocket to a service path, signed in its query over "GET" and the path; returned before it opens. */
export async function signedSocket(path) {
  const p = await signParts('GET', path, null);
  const query = new URLSearchParams([['qb_key', p.key], ['qb_time', p.time], ['qb_nonce', p.nonce], ['qb_sig', p.sig]]);
  return new WebSocket(`${API_BASE.replace(/^http/, 'ws')}${path}?${query}`);
}

/** A signed WebSocket to a room, returned before it opens. */
export function roomSocket(roomId) {
  return signedSocket(`/v1/rooms/${roomId}/ws`);
}

/** The short-lived signed address of a cloud cartridge's entry page (a draft's when `version`). */
export async function cartUrl(id, version) {
  const body = version === undefined || version === null ? undefined : { version };
  const answer = await api('POST', `/v1/cartridges/${id}/open`, body);
  return answer.url || API_BASE + answer.path;
}

/** The public share link of a cloud cartridge. */
export function shareUrl(id) {
  return `${API_BASE}/s/${id}`;
}
