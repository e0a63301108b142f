#!/usr/bin/env bash
# Starts a local service with its SQLite data in the user's data folder, opens Quillbin
# pointed at it, and stops the service again when the window closes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
data="${XDG_DATA_HOME:-$HOME/.local/share}/quillbin-server"
mkdir -p "$data" && chmod 700 "$data"

server_pid=""
if curl -fsS -o /dev/null http://127.0.0.1:8790/healthz 2>/dev/null; then
  echo "A Quillbin service already answers on 127.0.0.1:8790; using it."
else
  "$build/server/quillbin-server" --listen 127.0.0.1:8790 --data "$data" --dev --web web &
  server_pid=$!
  trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null' EXIT
  for _ in $(seq 50); do
    curl -fsS -o /dev/null http://127.0.0.1:8790/healthz 2>/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || { echo "The service did not start."; exit 1; }
    sleep 0.1
  done
fi
"$build/host/quillbin" "$@"
