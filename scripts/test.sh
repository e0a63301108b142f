#!/usr/bin/env bash
# Runs every suite and ends with one line "N passed, N failed".
#   scripts/test.sh            all suites
#   scripts/test.sh web        only the named suites (cpp, web, mcp, desktop, asan, package)
# `asan` builds the C++ tests and the service with AddressSanitizer and UndefinedBehaviorSanitizer
# in a folder of their own (ASAN_BUILD_DIR, default build-asan; the normal build is left alone),
# then runs every C++ unit (the service's, the network layer's, storage on SQLite and PostgreSQL,
# the desktop program's) and the service's HTTP and room tests (tests/web/server_*) against the
# sanitized service. The page and desktop suites stay out: under the sanitizers they would test
# mostly Chromium and WebKit, and double the run. Measured on the 2 shared cores: 8 to 13
# minutes with ccache warm, of which the tests are 3 to 5 (CTest about 1, the node files 2 to 4)
# and the rest compiling what changed; from a cold cache the build takes longer.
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
((${#suites[@]})) || suites=(cpp web mcp desktop asan package)

passed=0 failed=0 skipped=0
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

add() { passed=$((passed + $1)); failed=$((failed + $2)); skipped=$((skipped + ${3:-0})); }

run_ctest() { # build folder
  local log="$out/ctest-$(basename "$1").log"
  ctest --test-dir "$1" -j "$(nproc)" --output-on-failure --timeout 300 | tee "$log"
  local line total nfail
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    if grep -q 'No tests were found' "$log"; then
      echo "CTest found no tests in $1"
    else
      echo "CTest printed no summary"
    fi
    add 0 1; return
  fi
  nfail=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  add $((total - nfail)) "$nfail"
}

# Debug (no optimiser) compiles fastest, and keeps the asserts on. Test discovery waits for
# CTest, so a slow start under the sanitizers can't fail the build. Only what the tests use is
# built, through ccache when there is one, so the objects are shared between checkouts.
run_asan() {
  local dir=$root/${ASAN_BUILD_DIR:-build-asan} launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}")
  echo "== C++ and the service's HTTP tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DQUILLBIN_SANITIZE=ON "${launcher[@]}" \
           -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST &&
         cmake --build "$dir" -j "$(nproc)" --target server_tests net_tests storage_tests host_tests quillbin-server; } \
       >"$out/asan-build.log" 2>&1; then
    tail -40 "$out/asan-build.log"
    echo "the sanitizer build in $dir failed"; add 0 1; return
  fi
  export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_ctest "$dir"
  mapfile -t f < <(find tests/web -name 'server_*.test.mjs' | sort)
  QUILLBIN_BUILD=$dir run_node asan-http -- "${f[@]}"
  unset ASAN_OPTIONS UBSAN_OPTIONS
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
    cpp) echo "== C++ (CTest)"; run_ctest "$build" ;;
    web) mapfile -t f < <(files_in tests/web); run_node web -- "${f[@]}" ;;
    mcp) mapfile -t f < <(files_in mcp/test); run_node mcp -- "${f[@]}" ;;
    desktop) mapfile -t f < <(files_in tests/desktop)
      run_node desktop scripts/with_display.sh -- "${f[@]}" ;;
    asan) run_asan ;;
    # The slowest (builds, strips and lints both packages): last.
    package) mapfile -t f < <(files_in tests/package); run_node package -- "${f[@]}" ;;
    *) echo "unknown suite: $suite"; add 0 1 ;;
  esac
done

echo
line="$passed passed, $failed failed"
((skipped)) && line="$line, $skipped skipped"
echo "$line"
[ "$failed" -eq 0 ]
