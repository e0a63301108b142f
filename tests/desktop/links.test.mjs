// quillbin:// links: start links, one instance a user, and the desktop's handler registration.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { HOST_BIN } from '../lib/paths.mjs';
import { desktopWorld, launchQuillbin, runQuillbin } from '../lib/quillbin_desktop.mjs';
import { waitUntil } from '../lib/wait.mjs';

describe('started with links', () => {
  let world, app;
  before(async () => {
    world = await desktopWorld();
    app = await launchQuillbin(world, { args: ['quillbin://add/c_abc123', '--no-such-option', 'https://x.example/'] });
  });
  after(async () => { await app?.close(); await world?.cleanup(); });

  test('keeps the quillbin:// arguments as the start links', async () => {
    assert.deepEqual(await app.session.run(() => window.quillbinNative.links.getCurrent()), ['quillbin://add/c_abc123']);
  });

  test('hands the links of a second start to the running page, and the second start ends', async () => {
    await app.session.run(() => {
      window.linksSeen = [];
      return window.quillbinNative.links.onOpenUrl((urls) => window.linksSeen.push(urls));
    });
    const second = await runQuillbin(world, ['quillbin://join/ABCD', 'quillbin://link/s3cr3t']);
    assert.equal(second.code, 0, second.stderr);
    const seen = await app.session.waitFor(() => window.linksSeen.length && window.linksSeen);
    assert.deepEqual(seen, [['quillbin://join/ABCD', 'quillbin://link/s3cr3t']]);
    // Still the one window, still the first start's links.
    assert.deepEqual(await app.session.run(() => window.quillbinNative.links.getCurrent()), ['quillbin://add/c_abc123']);
  });

  test('registers the program as the desktop\'s handler of quillbin:// links', async () => {
    const applications = path.join(world.env.XDG_DATA_HOME, 'applications');
    const mimeapps = path.join(world.env.XDG_CONFIG_HOME, 'mimeapps.list');
    await waitUntil(() => fs.existsSync(mimeapps), `the program to write ${mimeapps}`, { every: 50 });
    const entries = fs.readdirSync(applications).filter((f) => f.endsWith('.desktop'));
    assert.equal(entries.length, 1);
    const entry = fs.readFileSync(path.join(applications, entries[0]), 'utf8');
    assert.match(entry, /^MimeType=x-scheme-handler\/quillbin;$/m);
    assert.match(entry, /^Name=Quillbin$/m);
    assert.ok(entry.includes(`\nExec="${fs.realpathSync(HOST_BIN)}" %u\n`), entry);
    assert.match(fs.readFileSync(mimeapps, 'utf8'), new RegExp(`^x-scheme-handler/quillbin=${entries[0].replace(/\./g, '\\.')}$`, 'm'));
  });
});

test('started without links, it answers no start links', async () => {
  const world = await desktopWorld();
  const app = await launchQuillbin(world);
  try {
    assert.equal(await app.session.run(() => window.quillbinNative.links.getCurrent()), null);
  } finally { await app.close(); await world.cleanup(); }
});
