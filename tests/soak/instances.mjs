// The service instances a soak runs against: started on data that outlives them, killed with -9
// and started again on the same data. Each instance's output goes to a log file of its own, kept
// across its restarts, which is read for sanitizer reports; an instance that ends without being
// killed is a fault.
import fs from 'node:fs';
import path from 'node:path';
import { startServer } from '../lib/server.mjs';

const REPORT = /^.*(Sanitizer|runtime error:)[\s\S]{0,4000}/m;

export class Instances {
  /** `count` instances; with `db` (a PostgreSQL address) they share it, else each has its SQLite file. */
  constructor({ count, db, dir, args = [] }) {
    this.dir = dir;
    this.faults = [];
    this.starts = 0;
    this.list = Array.from({ length: count }, (_, i) => ({
      index: i,
      data: path.join(dir, `data-${i}`),
      log: path.join(dir, `service-${i}.log`),
      args: [...(db ? ['--db', db] : []), ...args],
      srv: null,
    }));
  }

  async startAll() { await Promise.all(this.list.map((it) => this.start(it.index))); }

  async start(i) {
    const it = this.list[i];
    fs.mkdirSync(it.data, { recursive: true, mode: 0o700 });
    const out = fs.createWriteStream(it.log, { flags: 'a' });
    out.write(`== start ${++this.starts} at ${new Date().toISOString()}\n`);
    const srv = await startServer({ web: false, data: it.data, args: it.args });
    out.write(srv.log.join(''));
    srv.proc.stderr.on('data', (d) => out.write(d));
    srv.proc.on('close', (code, signal) => {
      out.end(`== ended (${signal || code})\n`);
      if (!srv.killing) this.faults.push(`instance ${i} ended by itself (${signal || code}); see ${it.log}`);
    });
    srv.ended = new Promise((r) => srv.proc.on('close', r));
    it.srv = srv;
  }

  /** kill -9, then waits until its output is all written. */
  async kill(i) {
    const srv = this.list[i].srv;
    srv.killing = true;
    srv.proc.kill('SIGKILL');
    await srv.ended;
  }

  /** SIGTERM to every instance (its leak check runs as it exits), then a last look at the logs. */
  async stopAll() {
    await Promise.all(this.list.map(async ({ srv }) => {
      srv.killing = true;
      srv.proc.kill('SIGTERM');
      await srv.ended;
    }));
    this.scanLogs();
  }

  /** Adds a fault for each log holding a sanitizer report not seen before. */
  scanLogs() {
    for (const it of this.list) {
      if (it.reported || !fs.existsSync(it.log)) continue;
      const m = REPORT.exec(fs.readFileSync(it.log, 'utf8'));
      if (m) { it.reported = true; this.faults.push(`instance ${it.index} reported a fault (${it.log}):\n${m[0]}`); }
    }
  }

  get urls() { return this.list.map((it) => it.srv.url); }
  get pids() { return this.list.map((it) => it.srv.proc.pid); }

  /** The address of an instance picked at random. */
  pick() { return this.list[Math.floor(Math.random() * this.list.length)].srv.url; }
}
