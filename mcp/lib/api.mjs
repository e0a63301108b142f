// Signed calls to the Quillbin API, signed the way the shell page signs them.
import { webcrypto as crypto, createHash } from 'node:crypto';

export class QuillbinError extends Error {
  constructor(status, code, message) { super(message); this.status = status; this.code = code; }
}

/** makeApi(base, identity) → call(method, path, body): the answer's JSON, or a QuillbinError. */
export function makeApi(base, identity) {
  const root = base.replace(/\/$/, '');
  return async function call(method, path, body) {
    const url = new URL(root + path);
    const target = url.pathname + url.search;
    const bytes = body === undefined ? Buffer.alloc(0)
      : body instanceof Uint8Array ? Buffer.from(body) : Buffer.from(JSON.stringify(body));
    const time = String(Math.floor(Date.now() / 1000));
    const nonce = Buffer.from(crypto.getRandomValues(new Uint8Array(16))).toString('base64url');
    const hash = createHash('sha256').update(bytes).digest('hex');
    const message = `quillbin-v1\n${method}\n${target}\n${time}\n${nonce}\n${hash}`;
    const sig = Buffer.from(await crypto.subtle.sign({ name: 'Ed25519' }, identity.privateKey, Buffer.from(message)));
    let res;
    try {
      res = await fetch(url, {
        method,
        headers: {
          'content-type': body instanceof Uint8Array ? 'application/zip' : 'application/json',
          'x-qb-key': identity.key, 'x-qb-time': time, 'x-qb-nonce': nonce, 'x-qb-sig': sig.toString('base64url'),
        },
        body: method === 'GET' ? undefined : bytes,
      });
    } catch {
      throw new QuillbinError(0, 'offline', `Quillbin (${root}) can't be reached.`);
    }
    const text = await res.text();
    let parsed = {};
    try { parsed = text ? JSON.parse(text) : {}; } catch { parsed = {}; }
    if (!res.ok) throw new QuillbinError(res.status, parsed.error || 'failed', parsed.message || `Quillbin answered ${res.status}.`);
    return parsed;
  };
}
