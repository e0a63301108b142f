// WebKit's WebDriver (WebKitWebDriver) over plain HTTP, driving a WebKitGTK program such as ours.
import { spawn } from 'node:child_process';
import net from 'node:net';

async function freePort() {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** startDriver({ env }) → { url, stop() }; the programs it starts inherit `env`. */
export async function startDriver({ env = process.env } = {}) {
  const port = await freePort();
  const proc = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'],
    { stdio: ['ignore', 'ignore', 'pipe'], env });
  const log = [];
  proc.stderr.on('data', (d) => log.push(String(d)));
  const exited = new Promise((r) => proc.on('exit', r));
  const url = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    if (proc.exitCode !== null) throw new Error('WebKitWebDriver exited:\n' + log.join(''));
    try { if ((await fetch(`${url}/status`)).ok) break; } catch { /* not listening yet */ }
    if (i > 100) throw new Error('WebKitWebDriver did not start');
    await sleep(50);
  }
  return {
    url, pid: proc.pid, log,
    async stop() { if (proc.exitCode === null) { proc.kill('SIGTERM'); await exited; } },
  };
}

async function command(base, method, path, body) {
  const response = await fetch(base + path, {
    method, headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body), signal: AbortSignal.timeout(60000),
  });
  const answer = await response.json();
  if (!response.ok) {
    const v = answer.value || {};
    throw new Error(`WebDriver ${method} ${path}: ${v.error}: ${v.message}`);
  }
  return answer.value;
}

export class Session {
  constructor(driverUrl, id) { this.base = `${driverUrl}/session/${id}`; this.id = id; }

  /** Starts `binary` with `args` under the driver and opens a session on its window. */
  static async create(driver, { binary, args = [], browserName }) {
    const value = await command(driver.url, 'POST', '/session', {
      capabilities: { alwaysMatch: { browserName, 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(driver.url, value.sessionId);
  }

  url() { return command(this.base, 'GET', '/url'); }
  navigate(url) { return command(this.base, 'POST', '/url', { url }); }
  /** Loads the page again and answers once it has loaded. */
  refresh() { return command(this.base, 'POST', '/refresh', {}); }
  title() { return command(this.base, 'GET', '/title'); }
  windowRect() { return command(this.base, 'GET', '/window/rect'); }
  setWindowRect(rect) { return command(this.base, 'POST', '/window/rect', rect); }
  /** Ends the session; the driver closes the program's window. */
  quit() { return command(this.base, 'DELETE', ''); }

  /**
   * Runs `fn` (a function, sent as source) in the page with `args` and answers what it
   * returns, awaiting a promise. A throw or rejection in the page rejects here with its message.
   */
  async run(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn})(...Array.from(arguments).slice(0, -1)))
        .then((value) => done({ ok: true, value: value === undefined ? null : value }),
              (error) => done({ ok: false, error: String(error && error.message !== undefined ? error.message : error) }));`;
    const answer = await command(this.base, 'POST', '/execute/async', { script, args });
    if (!answer.ok) throw new Error(answer.error);
    return answer.value;
  }

  /** Runs `fn` in the page until it answers something truthy; at most `timeout` ms. */
  async waitFor(fn, { timeout = 10000, args = [] } = {}) {
    const until = Date.now() + timeout;
    for (;;) {
      const value = await this.run(fn, ...args);
      if (value) return value;
      if (Date.now() > until) throw new Error(`page never answered: ${fn}`);
      await sleep(50);
    }
  }
}
