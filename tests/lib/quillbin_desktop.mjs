// The real desktop program under WebDriver, each test with its own HOME, XDG folders,
// session bus and fake desktop services, so nothing touches the machine's own.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startFakeDesktop, startSessionBus } from './dbus_session.mjs';
import { HOST_BIN } from './paths.mjs';
import { tempDir } from './tmp.mjs';
import { Session, startDriver } from './webdriver.mjs';

export const BROWSER_NAME = 'Quillbin';

/**
 * desktopWorld() → { dir, env, bus, desktop, cleanup() }: a private home with XDG folders,
 * a session bus and the fake desktop on it. `env` is what the program runs with.
 */
export async function desktopWorld() {
  const tmp = tempDir('qb-desktop-');
  const folder = (name) => { const p = path.join(tmp.dir, name); fs.mkdirSync(p, { recursive: true, mode: 0o700 }); return p; };
  const home = folder('home');
  const bus = await startSessionBus(folder('bus'));
  const desktop = await startFakeDesktop(bus.address);
  const env = {
    PATH: process.env.PATH, DISPLAY: process.env.DISPLAY, XAUTHORITY: process.env.XAUTHORITY, LANG: 'C.UTF-8',
    // Web processes outlive the program for a moment; without a shader cache they leave
    // nothing behind in the home that the test is removing.
    MESA_SHADER_CACHE_DISABLE: 'true',
    HOME: home, XDG_DATA_HOME: path.join(home, '.local/share'), XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'), XDG_RUNTIME_DIR: folder('run'),
    DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11',
    QUILLBIN_AUTOMATION: '1',
  };
  return {
    dir: tmp.dir, env, bus, desktop,
    async cleanup() { await desktop.stop(); await bus.stop(); tmp.cleanup(); },
  };
}

function childPids(pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) found.push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  return found;
}

/** The program's helper processes (web, network, sandbox), children's children included. */
function descendants(pid) {
  return childPids(pid).flatMap((child) => [child, ...descendants(child)]);
}

function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch { return false; }
}

/**
 * launchQuillbin(world, { args, binary }) → { session, pid, close() }: build/host/quillbin (or
 * `binary`) with `args`, driven through WebKitWebDriver. close() ends the session and waits
 * until the program is gone.
 */
export async function launchQuillbin(world, { args = [], binary = HOST_BIN } = {}) {
  const driver = await startDriver({ env: world.env });
  let session;
  try {
    session = await Session.create(driver, { binary, args, browserName: BROWSER_NAME });
  } catch (error) {
    await driver.stop();
    throw new Error(`${error.message}\n${driver.log.join('')}`);
  }
  const pid = childPids(driver.pid).find((p) => { try { return fs.readlinkSync(`/proc/${p}/exe`) === fs.realpathSync(binary); } catch { return false; } });
  return {
    session, pid,
    async close() {
      // The web process outlives the window for a moment and still writes into the test's
      // folders (its shader cache); the program is gone only once all of its processes are.
      const family = pid ? [pid, ...descendants(pid)] : [];
      try { await session.quit(); } catch { /* the program may be gone already */ }
      for (let i = 0; family.some(running) && i < 200; i++) await new Promise((r) => setTimeout(r, 50));
      for (const p of family.filter(running)) try { process.kill(p, 'SIGKILL'); } catch { /* gone meanwhile */ }
      await driver.stop();
    },
  };
}

/**
 * runQuillbin(world, args, env) → { code, stdout, stderr }: a plain start, without WebDriver.
 * A start that is still running after `timeout` ms is killed (code null).
 */
export function runQuillbin(world, args = [], env = world.env, { timeout = 20000 } = {}) {
  return new Promise((resolve) => {
    const proc = spawn(HOST_BIN, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    const timer = setTimeout(() => proc.kill('SIGKILL'), timeout);
    proc.stdout.on('data', (d) => { stdout += d; });
    proc.stderr.on('data', (d) => { stderr += d; });
    proc.on('exit', (code) => { clearTimeout(timer); resolve({ code, stdout, stderr }); });
  });
}
