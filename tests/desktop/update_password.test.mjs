// A package update where the desktop has no privilege prompt: the real program shows its own
// password dialog, and the password typed there reaches sudo on its standard input and nowhere
// else. This machine has no polkit agent and no administrator with a password, so pkexec, sudo
// and apt-get are stand-ins that answer as the real ones do; the dialog is answered with real
// key presses (xdotool under Xvfb).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { HOST_NEXT_VERSION, HOST_STAND_IN_TOOLS_BIN } from '../lib/paths.mjs';
import { desktopWorld, launchQuillbin } from '../lib/quillbin_desktop.mjs';
import { feedEndpoint, publishRelease } from '../lib/release_feed.mjs';
import { startServer } from '../lib/server.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { windowsTitled, xdotool } from '../lib/x_input.mjs';

const PASSWORD = 'open sesame 42';
const REFUSED = 'Authentication failed or was cancelled';

/** Stand-in tools in `dir`; each leaves what it was given beside itself. */
function standInTools(dir) {
  const tool = (name, body) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, `#!/bin/sh\n${body}`, { mode: 0o755 });
    return file;
  };
  fs.writeFileSync(path.join(dir, 'expected'), PASSWORD);
  return {
    QUILLBIN_TEST_PKEXEC: tool('pkexec',
      'echo "Error executing command as another user: No authentication agent found." >&2\nexit 127\n'),
    QUILLBIN_TEST_SUDO: tool('sudo', `printf '%s\\n' "$@" > ${dir}/sudo-argv
env > ${dir}/sudo-env
[ "$1|$2|$3|$4|$5" = '-S|-k|-p||--' ] || { echo 'sudo: unexpected options' >&2; exit 1; }
shift 5
IFS= read -r password
printf '%s' "$password" > ${dir}/sudo-stdin
if [ "$password" != "$(cat ${dir}/expected)" ]; then echo 'Sorry, try again.' >&2; exit 1; fi
exec "$@"
`),
    QUILLBIN_TEST_APT_GET: tool('apt-get', `for last; do :; done\ncp "$last" ${dir}/installed\n`),
  };
}

/** The password dialog, once it is up: its window id. */
async function passwordDialog() {
  return waitUntil(() => windowsTitled('Authentication Required')[0], 'the password dialog', { timeout: 30000, every: 100 });
}

test('without a privilege prompt a package update asks for the password in a dialog and hands it to sudo only', async () => {
  const world = await desktopWorld();
  const service = await startServer({ web: false });
  let app;
  try {
    const deb = path.join(world.dir, `quillbin_${HOST_NEXT_VERSION}_amd64.deb`);
    fs.writeFileSync(deb, Buffer.concat([Buffer.from('!<arch>\ndebian-binary   '), crypto.randomBytes(4096)]));
    const added = publishRelease(service, deb);
    assert.equal(added.status, 0, added.stderr);
    const tools = path.join(world.dir, 'tools');
    fs.mkdirSync(tools);
    const seen = (name) => { try { return fs.readFileSync(path.join(tools, name), 'utf8'); } catch { return null; } };
    Object.assign(world.env, standInTools(tools), {
      QUILLBIN_UPDATE_ENDPOINT: feedEndpoint(service),
    });
    app = await launchQuillbin(world, { binary: HOST_STAND_IN_TOOLS_BIN });

    // Cancelled from the offer's sheet: the page says why nothing was installed.
    await waitUntil(() => app.session.run(() => {
      const sheet = document.getElementById('sheet');
      const heading = sheet.hidden ? null : sheet.querySelector('h3, h2')?.textContent;
      if (heading === 'Welcome to Quillbin') document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      return heading?.startsWith('Quillbin ');
    }), 'the offer', { timeout: 60000, every: 100 });
    await app.session.run(() => { [...document.querySelectorAll('#sheet button')].find((b) => b.textContent === 'Update and restart').click(); });
    let dialog = await passwordDialog();
    // A dialog of the main window, in front of it.
    assert.match(execFileSync('xprop', ['-id', dialog, 'WM_TRANSIENT_FOR'], { encoding: 'utf8' }), /window id # 0x/);
    xdotool('windowfocus', '--sync', dialog, 'key', 'Escape');
    await waitUntil(async () => await app.session.run(() => document.getElementById('toast').textContent) ===
      `The update didn't install: ${REFUSED}`, 'the refusal toast', { timeout: 60000, every: 100 });
    assert.equal(seen('sudo-argv'), null, 'sudo is not asked after a cancel');

    // Then through the bridge, typed: a wrong password, then the right one.
    const install = async (typed) => {
      await app.session.run(async () => {
        window.installOutcome = null;
        const update = await window.quillbinNative.updater.check();
        update.downloadAndInstall()
          .then(() => { window.installOutcome = 'installed'; }, (e) => { window.installOutcome = String(e?.message ?? e); });
      });
      dialog = await passwordDialog();
      // Separate calls: `type` takes every word after it as text.
      xdotool('windowfocus', '--sync', dialog, 'type', '--delay', '20', typed);
      xdotool('key', 'Return');
      return waitUntil(() => app.session.run(() => window.installOutcome), 'the install to end', { timeout: 60000, every: 100 });
    };
    assert.equal(await install('sesame'), REFUSED);
    assert.equal(seen('sudo-stdin'), 'sesame');
    assert.equal(seen('installed'), null, 'nothing installed after a wrong password');

    assert.equal(await install(PASSWORD), 'installed');
    assert.equal(seen('sudo-stdin'), PASSWORD);
    assert.ok(fs.readFileSync(path.join(tools, 'installed')).equals(fs.readFileSync(deb)), 'the signed package installed');
    for (const where of ['sudo-argv', 'sudo-env']) assert.ok(!seen(where).includes('sesame'), `no password in ${where}`);
    assert.deepEqual(windowsTitled('Authentication Required'), [], 'the dialog is gone');
  } finally {
    await app?.close();
    await service.stop();
    await world.cleanup();
  }
});
