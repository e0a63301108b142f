// The agent's own device key: an Ed25519 key made on first use and kept in a file only its
// owner can read (mode 0600), so the agent stays the same linked device across restarts.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { webcrypto as crypto } from 'node:crypto';

/** Where the key lives unless --key-file says otherwise. */
export function defaultKeyFile() {
  const base = process.env.XDG_CONFIG_HOME || path.join(os.homedir(), '.config');
  return path.join(base, 'quillbin-mcp', 'device-key.json');
}

/**
 * loadIdentity(file) → { key, privateKey }: the key in `file`, or a new one written there.
 * A file that others may read is refused rather than used: the key is the person's access.
 */
export async function loadIdentity(file) {
  if (fs.existsSync(file)) {
    const mode = fs.statSync(file).mode & 0o777;
    if (mode & 0o077) throw new Error(`${file} may be read by others (mode ${mode.toString(8)}); make it private with chmod 600`);
    const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
    const privateKey = await crypto.subtle.importKey('pkcs8', Buffer.from(saved.pkcs8, 'base64'), { name: 'Ed25519' }, false, ['sign']);
    return { key: saved.key, privateKey };
  }
  const pair = await crypto.subtle.generateKey({ name: 'Ed25519' }, true, ['sign', 'verify']);
  const raw = Buffer.from(await crypto.subtle.exportKey('raw', pair.publicKey));
  const pkcs8 = Buffer.from(await crypto.subtle.exportKey('pkcs8', pair.privateKey));
  const key = `ed25519:${raw.toString('base64url')}`;
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  // Written whole under a temporary name and moved: a crash never leaves half a key.
  const tmp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, JSON.stringify({ key, pkcs8: pkcs8.toString('base64') }), { mode: 0o600 });
  fs.renameSync(tmp, file);
  return { key, privateKey: pair.privateKey };
}
