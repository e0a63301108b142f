// Real minisign keys and signatures (Debian's `minisign`) for the updater's tests.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

/** A key pair without a password in `dir`: { pub, key, pubText }. */
export function makeKeyPair(dir, name = 'release') {
  const pub = path.join(dir, `${name}.pub`), key = path.join(dir, `${name}.key`);
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', key], { stdio: 'ignore' });
  return { pub, key, pubText: fs.readFileSync(pub, 'utf8') };
}

/** Signs `file` with `key` into `file`.minisig (the prehashed form) and answers its text. */
export function sign(key, file, comment = 'release') {
  execFileSync('minisign', ['-S', '-s', key, '-m', file, '-t', comment], { stdio: 'ignore' });
  return fs.readFileSync(`${file}.minisig`, 'utf8');
}

/** True when minisign itself accepts `signature` (text) over `bytes` with the public key file. */
export function verifies(pub, bytes, signature, dir) {
  const file = path.join(dir, `check-${process.hrtime.bigint()}`);
  fs.writeFileSync(file, bytes);
  fs.writeFileSync(`${file}.minisig`, signature);
  try {
    execFileSync('minisign', ['-V', '-p', pub, '-m', file], { stdio: 'ignore' });
    return true;
  } catch { return false; } finally { fs.rmSync(file); fs.rmSync(`${file}.minisig`); }
}
