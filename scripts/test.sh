#!/usr/bin/env bash
# Runs every suite and ends with a table of each suite's counts and times, then one line
# "N passed, N failed".
#   scripts/test.sh            the build, then every suite (what `make test` runs)
#   scripts/test.sh web        only the named suites (format, build, cpp, web, service, mcp,
#                              network, desktop, asan, fuzz, package, soak, sync)
# `format` checks that the C++ files are laid out as .clang-format says (`make format` mends them).
# `network` runs live rooms through a bad network and a reconnect storm (tests/network); it
# makes a network namespace, so it needs root.
# `build` builds what the tests use (BUILD_DIR, default build; the benchmarks are left to
# `make bench`). `asan` builds the C++ tests and the service with AddressSanitizer and
# UndefinedBehaviorSanitizer in a folder of their own (ASAN_BUILD_DIR, default build-asan; the
# normal build is left alone), then runs every C++ unit (the service's, the network layer's,
# storage on SQLite and PostgreSQL, the desktop program's) and the service's HTTP and room tests
# (tests/service) against the sanitized service. `fuzz` then replays every committed fuzz corpus
# (tests/fuzz/corpus/NAME/) through its harness in that same sanitizer build (`make fuzz` runs the
# fuzzers themselves); `soak` runs a two-minute slice of scripts/soak.sh
# on that build, beside the sanitizer's tests when both run. The page and desktop suites stay out:
# under the sanitizers they would test mostly Chromium and WebKit, and double the run.
# Side by side, since much of a test's time is spent waiting: when other suites run before
# `asan`, its build and then its tests run in the background beside them; cpp, service, mcp,
# network and package run beside web; the files of tests/web and tests/service (and the sanitizer's
# service files) run QUILLBIN_TEST_JOBS at a time (default 2), each file with its own browser,
# service and folders. The desktop files run one at a time on their one display, after the
# others but asan.
# Each suite's line in the table gives its wall time and the CPU time of its processes; on a
# machine shared with others the second is the steadier figure.
# Exits non-zero when anything failed or a suite could not run; a suite that finds no tests
# counts as a failure, since it means the build or the tree is broken.
# Every node test and hook gets a time limit (tests/lib/time_limits.mjs, QUILLBIN_TEST_LIMIT_S,
# default 240 s) and every file a longer one (QUILLBIN_FILE_LIMIT_S, default 900 s), so a hang
# fails by name instead of stalling the run; a file ends as soon as its tests are done, even
# with a handle left open, so a hang costs no more than its test's limit.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD_DIR:-build}
asan_dir=$root/${ASAN_BUILD_DIR:-build-asan}
jobs=${QUILLBIN_TEST_JOBS:-2}
suites=("$@")
((${#suites[@]})) || suites=(format build cpp web service mcp network desktop asan fuzz package soak sync)

passed=0 failed=0 skipped=0
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

add() { passed=$((passed + $1)); failed=$((failed + $2)); skipped=$((skipped + ${3:-0})); }

# cpu_now: sets `cpu` to the user and system seconds of this shell's finished children
# (`times`, second line). Called directly, never in $(…), whose subshell has no children yet.
cpu_now() {
  local file=$out/times.$BASHPID
  times >"$file"
  cpu=$(sed -n 2p "$file" |
    awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); t += a[1] * 60 + a[2] } printf "%d", t }')
}

# Runs one suite (a name, then its command), then notes its counts, wall and CPU seconds in
# $out/results, the table printed at the end. In a subshell of its own, whose finished children
# are that suite's alone: the suites running beside it in the background don't count.
suite() {
  local name=$1
  shift
  (
    start=$SECONDS passed=0 failed=0 skipped=0
    "$@"
    cpu_now
    echo "$name $passed $failed $skipped $((SECONDS - start)) $cpu" >>"$out/results"
  )
}

# A command in the background, its output kept until `finish` prints it.
declare -A background=()
start_background() { # name, command...
  local name=$1
  shift
  "$@" >"$out/$name.out" 2>&1 &
  background[$name]=$!
}
finish() { # name
  wait "${background[$1]}"
  cat "$out/$1.out"
  unset "background[$1]"
}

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

# What the suites use: everything but the benchmarks (`make bench` builds those).
run_build() {
  echo "== build ($build)"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null &&
    cmake --build "$build" -j "${JOBS:-$(nproc)}" || { echo "the build in $build failed"; add 0 1; }
}

# Debug (no optimiser) compiles fastest, and keeps the asserts on. Test discovery waits for
# CTest, so a slow start under the sanitizers can't fail the build. Only what the tests use is
# built (through ccache when there is one: CMakeLists.txt).
build_asan() {
  echo "== the sanitizer build ($asan_dir)"
  if ! { cmake -S . -B "$asan_dir" -DCMAKE_BUILD_TYPE=Debug -DQUILLBIN_SANITIZE=ON \
           -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST &&
         cmake --build "$asan_dir" -j "$(nproc)" --target server_tests net_tests storage_tests host_tests quillbin-server fuzz_harnesses; } \
       >"$out/asan-build.log" 2>&1; then
    tail -40 "$out/asan-build.log"
    echo "the sanitizer build in $asan_dir failed"; add 0 1
  fi
}

# The sanitizer build, then its tests when it succeeded.
run_asan() {
  suite asan-build build_asan
  grep -q '^asan-build [0-9]* 0 ' "$out/results" || return
  # The soak's slice runs on the sanitizer build beside its tests: it mostly waits out its minutes.
  has soak && start_background soak suite soak run_named soak
  suite asan test_asan
  has fuzz && suite fuzz run_named fuzz
  has soak && finish soak
}

test_asan() {
  echo "== C++ and the service's HTTP tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_ctest "$asan_dir"
  mapfile -t f < <(files_in tests/service)
  QUILLBIN_BUILD=$asan_dir run_node asan-http "$jobs" -- "${f[@]}"
  unset ASAN_OPTIONS UBSAN_OPTIONS
}

# Each harness counts as one test: it passes when every file of its corpus replays clean.
replay_fuzz() {
  echo "== the fuzz corpora through their harnesses, under the sanitizers"
  local ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 corpus name
  export ASAN_OPTIONS UBSAN_OPTIONS
  for corpus in tests/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    if "$asan_dir/tests/fuzz/fuzz_$name" "$corpus" >"$out/fuzz-$name.log" 2>&1; then
      tail -1 "$out/fuzz-$name.log"; add 1 0
    else
      tail -30 "$out/fuzz-$name.log"; echo "fuzz_$name failed on its corpus"; add 0 1
    fi
  done
}

# node's test runner, its counts read from the summary that ends its output. (A TAP file on the
# side would lose its end: --test-force-exit leaves the runner no time to write it out.)
run_node() { # name, files at a time, wrapper..., -- files...
  local name=$1 concurrency=$2; shift 2
  local wrapper=()
  while [ "$1" != "--" ]; do wrapper+=("$1"); shift; done; shift
  echo "== $name (node --test)"
  ((${#@})) || { echo "no test files for $name"; add 0 1; return; }
  local log="$out/$name.log"
  "${wrapper[@]}" node --import "$root/tests/lib/time_limits.mjs" \
    --test --test-concurrency="$concurrency" --test-force-exit \
    --test-timeout="$((${QUILLBIN_FILE_LIMIT_S:-900} * 1000))" --test-reporter=spec "$@" | tee "$log"
  local rc=${PIPESTATUS[0]} p f s c
  count() { sed -n "s/^ℹ $1 //p" "$log" | tail -1; }
  p=$(count pass) f=$(count fail) c=$(count cancelled) s=$(count skipped)
  f=$(( ${f:-0} + ${c:-0} ))
  [ "$rc" -ne 0 ] && [ "$f" -eq 0 ] && f=1
  add "${p:-0}" "$f" "${s:-0}"
}

files_in() { find "$@" -name '*.test.mjs' 2>/dev/null | sort; }

export QUILLBIN_ROOT="$root" QUILLBIN_BUILD="$root/$build"

asan_later() { # index: whether asan comes after that suite
  local j
  for ((j = $1 + 1; j < ${#suites[@]}; j++)); do [ "${suites[j]}" = asan ] && return 0; done
  return 1
}

run_named() { # suite
  case $1 in
    format) echo "== C++ layout (clang-format)"
      if scripts/format.sh --check; then add 1 0; else add 0 1; fi ;;
    build) run_build ;;
    cpp) echo "== C++ (CTest)"; run_ctest "$build" ;;
    web) mapfile -t f < <(files_in tests/web); run_node web "$jobs" -- "${f[@]}" ;;
    service) mapfile -t f < <(files_in tests/service); run_node service "$jobs" -- "${f[@]}" ;;
    mcp) mapfile -t f < <(files_in mcp/test); run_node mcp 1 -- "${f[@]}" ;;
    desktop) mapfile -t f < <(files_in tests/desktop); run_node desktop 1 scripts/with_display.sh -- "${f[@]}" ;;
    package) mapfile -t f < <(files_in tests/package); run_node package 1 -- "${f[@]}" ;;
    # The reconnect storm holds a thousand sockets, each an open file.
    network) ulimit -Sn 4096 2>/dev/null; mapfile -t f < <(files_in tests/network); run_node network 1 -- "${f[@]}" ;;
    fuzz) replay_fuzz ;;
    soak) if scripts/soak.sh --minutes 2; then add 1 0; else add 0 1; fi ;;
    sync) mapfile -t f < <(files_in tests/sync); run_node sync 1 env NODE_OPTIONS=--experimental-vm-modules -- "${f[@]}" ;;
  esac
}

has() { [[ " ${suites[*]} " == *" $1 "* ]]; }

# These share nothing with the page's suite, and run beside it when it runs too.
beside_web=()
if has web; then for name in format cpp service mcp network package sync; do has "$name" && beside_web+=("$name"); done; fi

for i in "${!suites[@]}"; do
  name=${suites[i]}
  if [ "$name" != format ] && [ "$name" != build ] && [ "$name" != asan ] && [ -z "${background[asan]:-}" ] && asan_later "$i"; then
    start_background asan run_asan
  fi
  case $name in
    build) suite build run_named build; grep -q '^build [0-9]* 0 ' "$out/results" || break ;;
    asan) [ -n "${background[asan]:-}" ] || run_asan ;;
    # With asan named too, run_asan replays the corpora right after its own tests.
    fuzz) has asan || { suite asan-build build_asan
      grep -q '^asan-build [0-9]* 0 ' "$out/results" && suite fuzz run_named fuzz; } ;;
    web) for side in "${beside_web[@]}"; do start_background "$side" suite "$side" run_named "$side"; done
      suite web run_named web ;;
    # Only the sanitizer's suite, which uses no display, may still run beside the desktop files:
    # beside the others one lost its display once.
    desktop) for side in "${beside_web[@]}"; do [ -n "${background[$side]:-}" ] && finish "$side"; done
      suite desktop run_named desktop ;;
    format|cpp|service|mcp|network|package|sync) [[ " ${beside_web[*]} " == *" $name "* ]] || suite "$name" run_named "$name" ;;
    soak) has asan || suite soak run_named soak ;;
    *) echo "unknown suite: $name"; echo "$name 0 1 0 0 0" >>"$out/results" ;;
  esac
done
for side in "${beside_web[@]}" asan; do [ -n "${background[$side]:-}" ] && finish "$side"; done

echo
echo "suite        counts                          time     CPU"
total_p=0 total_f=0 total_s=0
while read -r name p f s wall cpu; do
  printf '%-12s %-31s %2dm%02ds  %2dm%02ds\n' "$name" "$p passed, $f failed$( ((s)) && echo ", $s skipped")" \
    $((wall / 60)) $((wall % 60)) $((cpu / 60)) $((cpu % 60))
  total_p=$((total_p + p)) total_f=$((total_f + f)) total_s=$((total_s + s))
done <"$out/results"
echo "(load average now: $(cut -d' ' -f1-3 /proc/loadavg))"
echo
line="$total_p passed, $total_f failed"
((total_s)) && line="$line, $total_s skipped"
echo "$line"
[ "$total_f" -eq 0 ]
