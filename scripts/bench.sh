#!/usr/bin/env bash
# Runs every benchmark in bench/ (executable scripts named bench_*), each printing its ratio.
set -uo pipefail
cd "$(dirname "$0")/.."
export QUILLBIN_ROOT=$(pwd) QUILLBIN_BUILD=$(pwd)/${BUILD_DIR:-build}
status=0
for b in bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" || { echo "$b failed"; status=1; }
done
exit $status
