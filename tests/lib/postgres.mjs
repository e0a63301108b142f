// A throwaway PostgreSQL cluster for one test file (tests/lib/pg_cluster.sh: a temp folder, a
// unix socket, nothing on the network), and empty databases on it. When PostgreSQL can't
// start, startPostgres throws with the script's reason and the file's tests fail.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { ROOT } from './paths.mjs';
import { tempDir } from './tmp.mjs';
import { startServer } from './server.mjs';

const SCRIPT = path.join(ROOT, 'tests/lib/pg_cluster.sh');

/** startPostgres() → { url, database() → address of a new empty database, stop() } */
export function startPostgres() {
  const own = tempDir('qb-pgrec-');
  const record = path.join(own.dir, 'record');
  const url = execFileSync(SCRIPT, ['start', record], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] }).trim();
  let made = 0;
  return {
    url,
    database() {
      const name = `qb_${process.pid}_${made++}`;
      execFileSync('psql', [url, '-q', '-c', `CREATE DATABASE ${name}`], { stdio: ['ignore', 'ignore', 'inherit'] });
      return url.replace('/postgres?', `/${name}?`);
    },
    stop() {
      execFileSync(SCRIPT, ['stop', record], { stdio: 'inherit' });
      own.cleanup();
    },
  };
}

/** Two instances of the service on one new database of a throwaway cluster, started together
 * (the schema is made once under its lock, whichever comes first):
 * { one, two, db, pg (the cluster), stop() }. */
export async function startTwoInstances() {
  const pg = startPostgres();
  const db = pg.database();
  const started = await Promise.allSettled([
    startServer({ web: false, args: ['--db', db] }),
    startServer({ web: false, args: ['--db', db] }),
  ]);
  const [one, two] = started.map((s) => (s.status === 'fulfilled' ? s.value : undefined));
  const stop = async () => {
    await one?.stop();
    await two?.stop();
    pg.stop();
  };
  const failed = started.find((s) => s.status === 'rejected');
  if (failed) {
    await stop();
    throw failed.reason;
  }
  return { one, two, db, pg, stop };
}
