// A private D-Bus session bus for one test, and the fake desktop services on it
// (tests/host/fake_desktop.cc: notifications daemon and desktop portal, real protocol).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { BUILD } from './paths.mjs';

export const FAKE_DESKTOP_BIN = path.join(BUILD, 'tests/host/fake_desktop');

/** startSessionBus(dir) → { address, stop() }: a bus with no service activation, in `dir`. */
export async function startSessionBus(dir) {
  const socket = path.join(dir, 'bus');
  const config = path.join(dir, 'session.conf');
  fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const proc = spawn('dbus-daemon', ['--config-file', config, '--nofork', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await firstLine(proc, 'dbus-daemon');
  const exited = new Promise((r) => proc.on('exit', r));
  return {
    address: address.trim(),
    async stop() { if (proc.exitCode === null) { proc.kill('SIGTERM'); await exited; } },
  };
}

/**
 * startFakeDesktop(busAddress) → { calls, waitFor(pred), setColorScheme(n), stop() }.
 * `calls` collects every call the services got, as the objects fake_desktop prints.
 */
export async function startFakeDesktop(busAddress) {
  const proc = spawn(FAKE_DESKTOP_BIN, [], {
    stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress },
  });
  const calls = [];
  const waiters = new Set();
  const lines = readline.createInterface({ input: proc.stdout });
  const ready = new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      const message = JSON.parse(line);
      if (message.ready) { resolve(); return; }
      calls.push(message);
      for (const w of waiters) w();
    });
    proc.on('exit', (code) => reject(new Error(`fake_desktop exited (${code})`)));
    // A binary that was never built emits no exit: without this the suite would wait forever.
    proc.on('error', (e) => reject(new Error(`can't start ${FAKE_DESKTOP_BIN}: ${e.message}`)));
  });
  await ready;
  const exited = new Promise((r) => proc.on('exit', r));
  return {
    calls,
    /** The first call `pred` accepts, once it has come (at most `timeout` ms). */
    waitFor(pred, timeout = 10000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = calls.find(pred);
          if (!found) return;
          waiters.delete(check); clearTimeout(timer); resolve(found);
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error('the fake desktop got no such call; calls: ' + JSON.stringify(calls)));
        }, timeout);
        waiters.add(check);
        check();
      });
    },
    /** Changes org.freedesktop.appearance color-scheme (0 none, 1 dark, 2 light) and signals it. */
    setColorScheme(value) { proc.stdin.write(`color-scheme ${value}\n`); },
    /** How the next save dialogs answer: "accept" (Save on the suggested name and folder, the start) or "cancel". */
    answerSaves(how) { proc.stdin.write(`save ${how}\n`); },
    async stop() { if (proc.exitCode === null) { proc.kill('SIGTERM'); await exited; } },
  };
}

function firstLine(proc, name) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: proc.stdout });
    lines.once('line', resolve);
    proc.on('exit', (code) => reject(new Error(`${name} exited (${code})`)));
  });
}
