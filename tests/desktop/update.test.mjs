// The whole update, end to end: the real program running as an AppImage-style file asks the real
// service's release feed, offers the newer release, and on "Update and restart" downloads it,
// checks its minisign signature against the key built in, replaces its own file and starts the
// new version, which finds the page's data as it was.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { HOST_BIN, HOST_NEXT_BIN, HOST_NEXT_VERSION } from '../lib/paths.mjs';
import { desktopWorld, launchQuillbin } from '../lib/quillbin_desktop.mjs';
import { feedEndpoint, publishRelease } from '../lib/release_feed.mjs';
import { startServer } from '../lib/server.mjs';
import { waitUntil } from '../lib/wait.mjs';

/** Waits up to a minute for `check`: a start, a download and a relaunch each take seconds. */
const until = (what, check) => waitUntil(check, what, { timeout: 60000, every: 100 });

const exeOf = (pid) => { try { return fs.readlinkSync(`/proc/${pid}/exe`); } catch { return null; } };

test('an offered update installs over the AppImage file and the new version starts with the data kept', async () => {
  const world = await desktopWorld();
  const service = await startServer({ web: false });
  let app;
  try {
    // The running copy: the program file where an AppImage would be.
    const appimage = path.join(world.dir, 'Quillbin.AppImage');
    fs.copyFileSync(HOST_BIN, appimage);
    fs.chmodSync(appimage, 0o755);
    // The release: the newer build, signed with the key this build trusts, published on the feed.
    const release = path.join(world.dir, `Quillbin-${HOST_NEXT_VERSION}-x86_64.AppImage`);
    fs.copyFileSync(HOST_NEXT_BIN, release);
    const added = publishRelease(service, release);
    assert.equal(added.status, 0, added.stderr);

    Object.assign(world.env, {
      APPIMAGE: appimage,
      QUILLBIN_UPDATE_ENDPOINT: feedEndpoint(service),
    });
    app = await launchQuillbin(world, { binary: appimage });
    await app.session.run(() => { localStorage.setItem('qb:update-test', 'kept'); });
    // The shell's first check comes 15 s after its start; the first-run welcome goes first.
    const offer = await until('the offer', () => app.session.run(() => {
      const sheet = document.getElementById('sheet');
      const heading = sheet.hidden ? null : sheet.querySelector('h3, h2')?.textContent;
      if (heading === 'Welcome to Quillbin') document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      return heading?.startsWith('Quillbin ') ? { heading, notes: sheet.querySelector('p.muted')?.textContent } : null;
    }));
    assert.deepEqual(offer, { heading: `Quillbin ${HOST_NEXT_VERSION} is ready`, notes: 'Quicker start.' });
    const pid = app.pid;
    await app.session.run(() => { [...document.querySelectorAll('#sheet button')].find((b) => b.textContent === 'Update and restart').click(); });

    // The same process starts again from the replaced file: the new release.
    await until('the relaunch from the new file', () => exeOf(pid) === appimage && fs.readFileSync(appimage).equals(fs.readFileSync(HOST_NEXT_BIN)));
    assert.equal(fs.readdirSync(world.dir).filter((f) => f.includes('.update-')).length, 0, 'no temporary file left');
    process.kill(pid, 'SIGTERM');
    await until('the relaunched program to end', () => exeOf(pid) === null);
    await app.close();

    // Started again, the new version keeps the page's data and has nothing newer to offer.
    app = await launchQuillbin(world, { binary: appimage });
    const after = await app.session.run(async () => ({
      kept: localStorage.getItem('qb:update-test'),
      update: await window.quillbinNative.updater.check(),
    }));
    assert.deepEqual(after, { kept: 'kept', update: null });
  } finally {
    await app?.close();
    await service.stop();
    await world.cleanup();
  }
});
