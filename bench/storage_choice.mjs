// The node benchmarks' side of QB_BENCH_DB (see storage_choice.sh): with QB_BENCH_DB=postgres, the
// arguments that put a service's data in a new database on a throwaway PostgreSQL cluster,
// started on first use and stopped when the process exits.
import { startPostgres } from '../tests/lib/postgres.mjs';

let cluster = null;

/** [] for SQLite, ['--db', address of a new database] for PostgreSQL. */
export function benchDbArgs() {
  const kind = process.env.QB_BENCH_DB || 'sqlite';
  if (kind === 'sqlite') return [];
  if (kind !== 'postgres') throw new Error(`QB_BENCH_DB is sqlite or postgres, not ${kind}`);
  if (!cluster) {
    cluster = startPostgres();
    process.on('exit', () => cluster.stop());
  }
  return ['--db', cluster.database()];
}
