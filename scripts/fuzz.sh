#!/usr/bin/env bash
# Builds the fuzz harnesses (tests/fuzz) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in a folder of their own (FUZZ_BUILD_DIR, default build-fuzz), then
# runs each for FUZZ_SECONDS (default 60) on a scratch copy of its corpus, so what it finds
# stays under the build folder and the committed corpus is only read. Prints each harness's
# executions per second and coverage (edges and features); fails naming the input of any
# finding, which then joins tests/fuzz/corpus/NAME/ once its fault is mended.
#   FUZZ_ONLY=json scripts/fuzz.sh      one harness (a name of tests/fuzz/NAME.cpp)
#   FUZZ_JOBS=2                         harnesses run at once (default 1)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=$root/${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
clang=${FUZZ_CLANG:-clang-14}

harnesses=()
for source in tests/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  [ "$name" = replay_main ] && continue
  [ -n "${FUZZ_ONLY:-}" ] && [ "$name" != "$FUZZ_ONLY" ] && continue
  harnesses+=("$name")
done
((${#harnesses[@]})) || { echo "no harness named ${FUZZ_ONLY:-}"; exit 2; }

echo "== building the harnesses with $clang in $dir"
mkdir -p "$dir"
targets=()
for name in "${harnesses[@]}"; do targets+=("fuzz_$name"); done
if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBIN_FUZZ=ON \
         -DCMAKE_C_COMPILER="$clang" -DCMAKE_CXX_COMPILER="${clang/clang/clang++}" &&
       cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"; } >"$dir/build.log" 2>&1; then
  tail -40 "$dir/build.log"
  echo "the fuzz build failed (whole log: $dir/build.log)"
  exit 1
fi

# One harness: its scratch corpus grows with what the fuzzer finds; a finding is written to
# findings/NAME/ and the run stops there.
run_one() { # name
  local name=$1 corpus=$dir/corpus/$1 findings=$dir/findings/$1 log=$dir/logs/$1.log
  mkdir -p "$corpus" "$findings" "$dir/logs"
  cp -n "tests/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null
  local dict=()
  [ -f "tests/fuzz/$name.dict" ] && dict=(-dict="tests/fuzz/$name.dict")
  "$dir/tests/fuzz/fuzz_$name" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" -rss_limit_mb=2048 -malloc_limit_mb=512 "$corpus" >"$log" 2>&1
  local rc=$?
  # The last status line ("#N DONE cov: E ft: F corp: …") and the final stats.
  local cov ft execs rate
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  printf '%-15s %10s execs %8s execs/s %6s edges %7s features' "$name" "${execs:-?}" \
    "${rate:-?}" "${cov:-?}" "${ft:-?}"
  if [ "$rc" -ne 0 ]; then
    local input
    input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    printf '  FINDING: %s (log: %s)\n' "${input:-no input written}" "$log"
    grep -m1 -E 'ERROR: |runtime error:|broken promise:' "$log"
    return 1
  fi
  echo
}

echo "== fuzzing each harness for ${seconds}s (logs in $dir/logs)"
failed=0 running=0
for name in "${harnesses[@]}"; do
  run_one "$name" &
  if ((++running >= ${FUZZ_JOBS:-1})); then wait -n || failed=1; ((running--)); fi
done
while ((running--)); do wait -n || failed=1; done
((failed)) && { echo "the fuzzers found faults: see the findings above"; exit 1; }
echo "no findings"
