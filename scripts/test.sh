#!/usr/bin/env bash
# Runs every suite and ends with one line "N passed, N failed".
#   scripts/test.sh            all suites
#   scripts/test.sh web        only the named suites (cpp, web, mcp, desktop)
# Exits non-zero when anything failed or a suite could not run; a suite that finds no tests
# counts as a failure, since it means the build or the tree is broken.
# Every node test and hook gets a time limit (tests/lib/time_limits.mjs, QUILLBIN_TEST_LIMIT_S,
# default 240 s) and every file a longer one (QUILLBIN_FILE_LIMIT_S, default 900 s), so a hang
# fails by name instead of stalling the run.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-build}
suites=("$@")
((${#suites[@]})) || suites=(cpp web mcp desktop)

passed=0 failed=0 skipped=0
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

add() { passed=$((passed + $1)); failed=$((failed + $2)); skipped=$((skipped + ${3:-0})); }

run_cpp() {
  echo "== C++ (CTest)"
  ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 300 | tee "$out/ctest.log"
  local line total nfail
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$out/ctest.log" | tail -1)
  if [ -z "$line" ]; then
    if grep -q 'No tests were found' "$out/ctest.log"; then
      echo "CTest found no tests in $build"
    else
      echo "CTest printed no summary"
    fi
    add 0 1; return
  fi
  nfail=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  add $((total - nfail)) "$nfail"
}

# node's test runner: readable output for people, TAP on the side for the counts.
run_node() { # name, wrapper..., -- files...
  local name=$1; shift
  local wrapper=()
  while [ "$1" != "--" ]; do wrapper+=("$1"); shift; done; shift
  echo "== $name (node --test)"
  ((${#@})) || { echo "no test files for $name"; add 0 1; return; }
  local tap="$out/$name.tap"
  "${wrapper[@]}" node --import "$root/tests/lib/time_limits.mjs" \
    --test --test-concurrency=1 --test-timeout="$((${QUILLBIN_FILE_LIMIT_S:-900} * 1000))" \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$tap" "$@"
  local rc=$? p f s c
  p=$(grep -E '^# pass ' "$tap" | tail -1 | awk '{print $3}')
  f=$(grep -E '^# fail ' "$tap" | tail -1 | awk '{print $3}')
  c=$(grep -E '^# cancelled ' "$tap" | tail -1 | awk '{print $3}')
  s=$(grep -E '^# skipped ' "$tap" | tail -1 | awk '{print $3}')
  f=$(( ${f:-0} + ${c:-0} ))
  [ "$rc" -ne 0 ] && [ "$f" -eq 0 ] && f=1
  add "${p:-0}" "$f" "${s:-0}"
}

files_in() { find "$@" -name '*.test.mjs' 2>/dev/null | sort; }

export QUILLBIN_ROOT="$root" QUILLBIN_BUILD="$root/$build"
for suite in "${suites[@]}"; do
  case $suite in
    cpp) run_cpp ;;
    web) mapfile -t f < <(files_in tests/web); run_node web -- "${f[@]}" ;;
    mcp) mapfile -t f < <(files_in mcp/test); run_node mcp -- "${f[@]}" ;;
    desktop) mapfile -t f < <(files_in tests/desktop)
      run_node desktop xvfb-run -a -s "-screen 0 1920x1080x24" -- "${f[@]}" ;;
    *) echo "unknown suite: $suite"; add 0 1 ;;
  esac
done

echo
line="$passed passed, $failed failed"
((skipped)) && line="$line, $skipped skipped"
echo "$line"
[ "$failed" -eq 0 ]
