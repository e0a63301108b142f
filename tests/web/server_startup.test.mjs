// A data folder that served before never starts empty, and a damaged database stops the start
// with a plain sentence; --start-over begins anew with the old files kept beside.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startServer } from '../lib/server.mjs';
import { makeClient } from '../lib/client.mjs';
import { cartridgeZip } from '../lib/packages.mjs';
import { SERVER_BIN } from '../lib/paths.mjs';
import { tempDir } from '../lib/tmp.mjs';

// A folder with a few hundred pages of data, the service stopped cleanly.
async function usedFolder(t) {
  const tmp = tempDir();
  t.after(tmp.cleanup);
  const srv = await startServer({ web: false, data: tmp.dir });
  const ana = await makeClient(srv.url);
  for (let i = 0; i < 6; i++) {
    const cart = (await ana.call('POST', '/v1/cartridges', { name: `Cart ${i}` })).body;
    assert.equal((await ana.call('POST', `/v1/cartridges/${cart.id}/versions`, cartridgeZip(`m${i}`.repeat(20000)))).status, 201);
  }
  await srv.stop();
  return { dir: tmp.dir, db: path.join(tmp.dir, 'quillbin.sqlite3'), ana };
}

// Starts the service expecting it to refuse; answers its exit code and stderr.
function refusedStart(dir, args = []) {
  const r = spawnSync(SERVER_BIN, ['--listen', '127.0.0.1:0', '--data', dir, ...args], { timeout: 30000, encoding: 'utf8' });
  assert.equal(r.signal, null, 'the service kept running instead of refusing to start');
  return { code: r.status, stderr: r.stderr };
}

function overwrite(file, offset, length) {
  const fd = fs.openSync(file, 'r+');
  fs.writeSync(fd, Buffer.alloc(length, 0xa5), 0, length, offset);
  fs.closeSync(fd);
}

const damages = [
  ['emptied to 0 bytes', ({ db }) => fs.truncateSync(db, 0), /missing or empty.*nonces\.journal/],
  ['deleted, the nonce journal left', ({ db }) => fs.rmSync(db), /missing or empty/],
  ['pages damaged mid-file', ({ db }) => overwrite(db, Math.floor(fs.statSync(db).size / 8192) * 4096, 3 * 4096), /damaged/],
  ['its first page damaged', ({ db }) => overwrite(db, 0, 4096), /isn't a readable database|damaged|can't be opened/],
];

for (const [what, damage, message] of damages) {
  test(`a database ${what} stops the start and says what to do`, async (t) => {
    const folder = await usedFolder(t);
    damage(folder);
    const refused = refusedStart(folder.dir);
    assert.equal(refused.code, 1, refused.stderr);
    assert.match(refused.stderr, message);
    assert.match(refused.stderr, /--start-over/);
  });
}

test('--start-over begins anew and keeps the old files beside', async (t) => {
  const folder = await usedFolder(t);
  overwrite(folder.db, 0, 4096);
  const srv = await startServer({ web: false, data: folder.dir, args: ['--start-over'] });
  t.after(() => srv.stop());
  assert.equal((await fetch(srv.url + '/healthz')).status, 200);
  const kept = fs.readdirSync(folder.dir).filter((f) => /^quillbin\.sqlite3\.replaced-\d+$/.test(f));
  assert.equal(kept.length, 1, fs.readdirSync(folder.dir).join(' '));
  const ana = await makeClient(srv.url, { identity: folder.ana.identity });
  assert.equal((await ana.call('GET', '/v1/cartridges')).body.cartridges.length, 0);
});
