// The process service: relaunch ends the program and starts it again.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { test } from 'node:test';
import { HOST_BIN } from '../lib/paths.mjs';
import { desktopWorld, launchQuillbin, runQuillbin } from '../lib/quillbin_desktop.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const commandLine = (pid) => { try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean); } catch { return null; } };
const windowShown = () => /"Quillbin": \([^)]*\)\s+1100x760/.test(execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' }));

test('relaunch starts the program again, without the links it had, as the one instance', async () => {
  const world = await desktopWorld();
  const app = await launchQuillbin(world, { args: ['quillbin://add/c_1'] });
  try {
    const program = fs.realpathSync(HOST_BIN);
    assert.deepEqual(commandLine(app.pid), [HOST_BIN, 'quillbin://add/c_1']);
    // The program may be gone before WebDriver hears back from the page; that is no failure.
    await app.session.run(() => { window.quillbinNative.process.relaunch(); return 'asked'; }).catch(() => {});

    // The process image is replaced in place: same process, fresh command line, a new window.
    for (let i = 0; i < 200 && commandLine(app.pid)?.length !== 1; i++) await sleep(50);
    assert.deepEqual(commandLine(app.pid), [program]);
    for (let i = 0; i < 200 && !windowShown(); i++) await sleep(50);
    assert.ok(windowShown());

    // It holds the instance name again: a further start hands its link over and ends.
    const second = await runQuillbin(world, ['quillbin://join/X']);
    assert.equal(second.code, 0, second.stderr);
    assert.ok(commandLine(app.pid));
  } finally {
    if (app.pid) try { process.kill(app.pid, 'SIGTERM'); } catch { /* already gone */ }
    await app.close();
    await world.cleanup();
  }
});
