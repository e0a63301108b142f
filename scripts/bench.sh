#!/usr/bin/env bash
# Runs every benchmark in bench/ (executable scripts named bench_*), each printing its figures
# and a line "goal met: …" or "goal missed: …" for each of its goals (bench/goal.sh,
# bench/goal.mjs). Ends with one line per benchmark: met, or missed with the goals it missed.
# Exits non-zero when a benchmark could not run; a missed goal is a result, not a failure.
set -uo pipefail
cd "$(dirname "$0")/.."
export QUILLBIN_ROOT=$(pwd) QUILLBIN_BUILD=$(pwd)/${BUILD_DIR:-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
summary=()
for b in bench/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  "$b" 2>&1 | tee "$out/$name.log"
  rc=${PIPESTATUS[0]}
  joined() { sed -n "s/^goal $1: //p" "$out/$name.log" | paste -sd ';' | sed 's/;/; /g'; }
  missed=$(joined missed)
  if [ "$rc" -ne 0 ]; then
    summary+=("$name: missed (it failed, exit $rc)"); status=1
  elif ! grep -qE '^goal (met|missed): ' "$out/$name.log"; then
    summary+=("$name: missed (it stated no goal)")
  elif [ -n "$missed" ]; then
    summary+=("$name: missed ($missed)")
  else
    summary+=("$name: met ($(joined met))")
  fi
done
echo
printf '%s\n' "${summary[@]}"
exit $status
