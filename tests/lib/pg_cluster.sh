#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests, from Debian's packages: a temp folder holding
# the data and the unix socket, nothing on the network, trust authentication (only this
# machine's users can reach the socket, and the folder is private to its owner).
#   pg_cluster.sh start [RECORD]   starts one, prints its address; with RECORD, also writes the
#                                  folder and the address there (a cluster an earlier run left
#                                  behind in RECORD is stopped first)
#   pg_cluster.sh stop FOLDER|RECORD
# Under root the cluster runs as the `postgres` user, which PostgreSQL insists on.
# Fails with a sentence when PostgreSQL isn't installed or won't start: the tests that need it
# must fail then, never pass over it.
set -euo pipefail

die() { echo "pg_cluster.sh: $*" >&2; exit 1; }

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)
[ -n "$bin" ] && [ -x "$bin/initdb" ] || die "PostgreSQL isn't installed (no /usr/lib/postgresql/*/bin/initdb); scripts/deps.sh installs it"

as_owner() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

stop() { # folder
  local dir=$1
  [ -d "$dir/data" ] && as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}

folder_of() { # folder or record
  if [ -f "$1" ]; then head -1 "$1"; else echo "$1"; fi
}

case ${1:-} in
  start)
    record=${2:-}
    if [ -n "$record" ] && [ -f "$record" ]; then stop "$(folder_of "$record")"; rm -f "$record"; fi
    dir=$(mktemp -d "${TMPDIR:-/tmp}/qb-pg.XXXXXX")
    [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
    if ! as_owner "$bin/initdb" -D "$dir/data" -U postgres --auth=trust --no-sync -E UTF8 \
         --locale=C >"$dir/initdb.log" 2>&1; then
      cat "$dir/initdb.log" >&2; rm -rf "$dir"; die "initdb failed"
    fi
    # Tests don't crash the database itself, so it needn't flush to disk; the service's own
    # durability is what they check. Enough connections for several instances at once.
    if ! as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
         -o "-k $dir -c listen_addresses= -c fsync=off -c full_page_writes=off -c max_connections=200" \
         start >/dev/null; then
      cat "$dir/server.log" >&2; stop "$dir"; die "the cluster didn't start"
    fi
    url="postgresql:///postgres?host=$dir&user=postgres"
    if [ -n "$record" ]; then printf '%s\n%s\n' "$dir" "$url" >"$record"; fi
    echo "$url"
    ;;
  stop)
    [ -n "${2:-}" ] || die "stop wants a folder or a record"
    stop "$(folder_of "$2")"
    [ -f "$2" ] && rm -f "$2"
    true
    ;;
  *) die "usage: pg_cluster.sh start [RECORD] | stop FOLDER|RECORD" ;;
esac
