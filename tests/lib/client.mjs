// A signed client of the Quillbin API for node tests: the same key forms and the same signing
// as the page (WebCrypto, "quillbin-v1" message, x-qb-* headers).
import { webcrypto as crypto } from 'node:crypto';

const enc = new TextEncoder();

export function b64url(bytes) {
  return Buffer.from(bytes).toString('base64url');
}

async function sha256Hex(bytes) {
  return Buffer.from(await crypto.subtle.digest('SHA-256', bytes)).toString('hex');
}

/** A new device identity: { alg, key, privateKey } with key "alg:base64url(raw public key)". */
export async function makeIdentity(alg = 'ed25519') {
  const params = alg === 'ed25519' ? { name: 'Ed25519' } : { name: 'ECDSA', namedCurve: 'P-256' };
  const pair = await crypto.subtle.generateKey(params, true, ['sign', 'verify']);
  const raw = new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey));
  return { alg, key: `${alg}:${b64url(raw)}`, privateKey: pair.privateKey };
}

/** The six-line message a request signs. */
export async function signedMessage(method, target, time, nonce, bodyBytes) {
  return `quillbin-v1\n${method}\n${target}\n${time}\n${nonce}\n${await sha256Hex(bodyBytes)}`;
}

/** Signs raw message text with an identity: 64 bytes (Ed25519, or P-256 r‖s as WebCrypto gives). */
export async function signText(identity, text) {
  const algo = identity.alg === 'ed25519' ? { name: 'Ed25519' } : { name: 'ECDSA', hash: 'SHA-256' };
  return new Uint8Array(await crypto.subtle.sign(algo, identity.privateKey, enc.encode(text)));
}

/** Body as bytes and its default content type, as the page sends it. */
export function bodyBytes(body, contentType) {
  if (body === undefined || body === null) return { bytes: new Uint8Array(0), type: contentType || 'application/json' };
  if (body instanceof Uint8Array) return { bytes: body, type: contentType || 'application/zip' };
  if (typeof body === 'string') return { bytes: enc.encode(body), type: contentType || 'application/json' };
  return { bytes: enc.encode(JSON.stringify(body)), type: contentType || 'application/json' };
}

/**
 * The signature headers for one request. `target` is the path and query as the request line
 * carries them. `time` (Unix seconds) and `nonce` may be given to make edge cases.
 */
export async function signHeaders(identity, method, target, bytes, { time, nonce } = {}) {
  const t = String(time ?? Math.floor(Date.now() / 1000));
  const n = nonce ?? b64url(crypto.getRandomValues(new Uint8Array(16)));
  const sig = await signText(identity, await signedMessage(method, target, t, n, bytes));
  return { 'x-qb-key': identity.key, 'x-qb-time': t, 'x-qb-nonce': n, 'x-qb-sig': b64url(sig) };
}

/**
 * makeClient(url, { alg, identity }) → { key, identity, call(method, path, body, contentType) }.
 * `call` answers { status, body, headers, text }: `body` is the parsed JSON or {} when the answer
 * isn't JSON. `body` may be a plain object (JSON), a Uint8Array (sent as is, application/zip)
 * or a string (sent as is). `opts` may carry `time` and `nonce` (see signHeaders) and more
 * `headers`.
 */
export async function makeClient(url, { alg = 'ed25519', identity } = {}) {
  const id = identity || (await makeIdentity(alg));
  const base = url.replace(/\/$/, '');
  async function call(method, path, body, contentType, opts = {}) {
    const full = new URL(base + path);
    const target = full.pathname + full.search;
    const { bytes, type } = bodyBytes(body, contentType);
    const headers = { 'content-type': type, ...opts.headers, ...(await signHeaders(id, method, target, bytes, opts)) };
    const res = await fetch(full, { method, headers, body: bytes.length || method === 'POST' ? bytes : undefined });
    const text = await res.text();
    let parsed = {};
    try { parsed = text ? JSON.parse(text) : {}; } catch { parsed = {}; }
    return { status: res.status, body: parsed, headers: res.headers, text };
  }
  return { key: id.key, identity: id, call };
}
