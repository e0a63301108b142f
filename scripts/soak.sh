#!/usr/bin/env bash
# A soak under kill -9: people using the sanitizer build of the service for N minutes while it is
# killed with -9 at random every few minutes and started again, every acknowledged write checked
# after each restart and at the end, its memory and open files held to bounds, its log free of
# sanitizer reports (tests/soak/soak.mjs).
#   scripts/soak.sh --minutes N [--postgres] [--persons N] [--kill-every SECONDS] [--keep]
# --postgres runs two instances on one database of a throwaway PostgreSQL cluster.
# Builds the service with AddressSanitizer and UndefinedBehaviorSanitizer in ASAN_BUILD_DIR
# (default build-asan) first, as scripts/test.sh's asan suite does (nothing when it is up to date).
set -euo pipefail
cd "$(dirname "$0")/.."
asan_dir=$(pwd)/${ASAN_BUILD_DIR:-build-asan}
[ -d node_modules ] || scripts/deps.sh
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Configured only when new: configuring again rewrites the test lists a CTest run beside this
# one (make test's sanitizer suite) may be reading.
configure() {
  [ -f "$asan_dir/CMakeCache.txt" ] ||
    cmake -S . -B "$asan_dir" -DCMAKE_BUILD_TYPE=Debug -DQUILLBIN_SANITIZE=ON \
      -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
}
if ! { configure && cmake --build "$asan_dir" -j "$(nproc)" --target quillbin-server; } >"$log" 2>&1; then
  tail -40 "$log"
  echo "soak.sh: the sanitizer build in $asan_dir failed" >&2
  exit 1
fi
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
QUILLBIN_ROOT=$(pwd) QUILLBIN_BUILD=$asan_dir node tests/soak/soak.mjs "$@"
