// Starts the real service on a free loopback port with a temp data folder.
// The service prints "listening on http://HOST:PORT" as its first line once it accepts
// connections, which is how a port-0 start tells us its port.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import readline from 'node:readline';
import { SERVER_BIN, WEB } from './paths.mjs';
import { tempDir } from './tmp.mjs';

/**
 * startServer({ dev, web, data, args, env, wrap, openFiles }) → { url, port, data, proc, stop(), kill() }
 * `data` reuses a folder (for restart tests); otherwise a temp folder is made and removed on stop.
 * `wrap` is an argv prefix the service runs under (one that execs it, as `ip netns exec` does).
 */
export async function startServer({ dev = true, web = true, data, args = [], env = {}, wrap = [], openFiles } = {}) {
  if (!fs.existsSync(SERVER_BIN)) throw new Error(`the service is not built: ${SERVER_BIN} is missing (make build)`);
  const own = data ? null : tempDir('qb-srv-');
  const dataDir = data || own.dir;
  // Every test's people come from 127.0.0.1; a test of the new-person limit sets its own.
  const argv = ['--listen', '127.0.0.1:0', '--data', dataDir, '--new-persons-per-address-hour', '1000000',
    ...(dev ? ['--dev'] : []), ...(web ? ['--web', WEB] : []), ...args];
  // `openFiles`: the process's limit on open files (ulimit -n), set by a shell that then
  // becomes the service.
  const limit = openFiles ? ['/bin/sh', '-c', `ulimit -n ${openFiles} && exec "$0" "$@"`] : [];
  const [bin, ...rest] = [...wrap, ...limit, SERVER_BIN, ...argv];
  const proc = spawn(bin, rest, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  const log = [];
  proc.stderr.on('data', (d) => log.push(String(d)));
  const url = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: proc.stdout });
    const timer = setTimeout(() => reject(new Error('service did not start:\n' + log.join(''))), 15000);
    rl.on('line', (line) => {
      const m = /listening on (http:\/\/\S+)/.exec(line);
      if (m) { clearTimeout(timer); resolve(m[1]); }
      else log.push(line + '\n');
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`service exited (${code}):\n` + log.join(''))); });
  });
  proc.stdout.resume();
  // 'close': the process has ended and its output is all read, a sanitizer's last words included.
  const exited = new Promise((r) => proc.on('close', r));
  return {
    url, port: Number(new URL(url).port), data: dataDir, proc, log,
    /**
     * SIGTERM and wait; removes the temp folder it made. Fails when a sanitizer build of the
     * service reported a fault (its leak check runs as it exits).
     */
    async stop() {
      if (proc.exitCode === null) { proc.kill('SIGTERM'); await exited; }
      own?.cleanup();
      const report = /^.*(Sanitizer|runtime error:)[\s\S]*/m.exec(log.join(''));
      if (report) throw new Error(`the service reported a fault:\n${report[0]}`);
    },
    /** SIGKILL and wait; keeps the data folder. */
    async kill() { if (proc.exitCode === null) { proc.kill('SIGKILL'); await exited; } },
  };
}
