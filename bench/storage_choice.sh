# Sourced by the service benchmarks: with QB_BENCH_DB=postgres the services they start keep
# their data in PostgreSQL (a throwaway cluster, tests/lib/pg_cluster.sh, one per benchmark run,
# a database per service) instead of SQLite. Call bench_db_stop from the script's cleanup.
#   args=$(bench_db_args NAME)   → "" for SQLite, "--db ADDRESS" for PostgreSQL
bench_db=${QB_BENCH_DB:-sqlite}
bench_db_record=""
case $bench_db in
  sqlite) ;;
  postgres)
    bench_db_record=$(mktemp -u "${TMPDIR:-/tmp}/qb-bench-pg.XXXXXX")
    tests/lib/pg_cluster.sh start "$bench_db_record" >/dev/null || { echo "PostgreSQL didn't start"; exit 1; }
    ;;
  *) echo "QB_BENCH_DB is sqlite or postgres, not $bench_db"; exit 1 ;;
esac
echo "storage: $bench_db"

bench_db_args() { # name
  [ -n "$bench_db_record" ] || return 0
  local url db=qb_bench_$1
  url=$(sed -n 2p "$bench_db_record")
  psql "$url" -q -c "CREATE DATABASE $db" >/dev/null
  echo "--db ${url/\/postgres\?//$db?}"
}

bench_db_stop() { [ -z "$bench_db_record" ] || tests/lib/pg_cluster.sh stop "$bench_db_record"; }
