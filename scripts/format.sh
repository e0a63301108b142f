#!/usr/bin/env bash
# Lays out the C++ files as .clang-format says.
#   scripts/format.sh           rewrites every file that differs
#   scripts/format.sh --check   changes nothing; lists the files that differ, fails when any do
set -euo pipefail
cd "$(dirname "$0")/.."
files() { git ls-files -z '*.cpp' '*.cc' '*.h'; }
if [ "${1:-}" = --check ]; then
  differ=$(files | xargs -0 -P "$(nproc)" -n 16 sh -c \
    'for f; do clang-format "$f" | cmp -s - "$f" || echo "  $f"; done' sh)
  [ -z "$differ" ] && exit 0
  echo "not laid out as .clang-format says (make format mends them):"
  echo "$differ"
  exit 1
fi
files | xargs -0 -P "$(nproc)" -n 16 clang-format -i
