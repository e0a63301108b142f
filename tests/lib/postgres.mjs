// A throwaway PostgreSQL cluster for one test file (tests/lib/pg_cluster.sh: a temp folder, a
// unix socket, nothing on the network), and empty databases on it. When PostgreSQL can't
// start, startPostgres throws with the script's reason and the file's tests fail.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { ROOT } from './paths.mjs';
import { tempDir } from './tmp.mjs';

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
