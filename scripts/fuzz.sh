#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) in build-fuzz and
# runs each for the given seconds (default 60), starting from the committed
# seeds in tests/fuzz/corpus/<target>/. What a run adds to the corpus stays in
# build-fuzz/corpus/, crashes in build-fuzz/artifacts/, logs in build-fuzz/logs/.
#   scripts/fuzz.sh [seconds] [target...]
# FUZZ_JOBS: how many targets run at once (default: the processor count).
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${1:-60}
shift || true
BUILD_DIR=build-fuzz
JOBS=${FUZZ_JOBS:-$(nproc)}

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFW_FUZZ=ON -DFW_BUILD_TESTS=OFF -DFW_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"${BUILD_JOBS:-$(nproc)}" --target fw_fuzz_all

if [ $# -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=()
  for d in tests/fuzz/corpus/*/; do TARGETS+=("$(basename "$d")"); done
fi

mkdir -p "$BUILD_DIR/logs"
run_one() {
  local t=$1 secs=$2 build=$3
  local corpus="$build/corpus/$t" artifacts="$build/artifacts/$t/"
  mkdir -p "$corpus" "$artifacts"
  local dict=()
  case $t in
    fuzz_xml*|fuzz_spreadxml|fuzz_uploadjob|fuzz_cataloguestream|fuzz_updatequeue|fuzz_bitsmanager|\
    fuzz_basket|fuzz_ordercalculation|fuzz_orderanswers|fuzz_paidorder)
      dict=(-dict=tests/fuzz/xml.dict) ;;
  esac
  # -fork=0: one process; the leak check and every sanitizer report fail the run.
  if QT_QPA_PLATFORM=offscreen "$build/tests/fuzz/$t" "${dict[@]}" -max_total_time="$secs" -timeout=30 \
       -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$artifacts" \
       "$corpus" "tests/fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1; then
    echo "ok   $t"
  else
    echo "FAIL $t (log: $build/logs/$t.log, input in $artifacts)"
    grep -m1 -B2 -A12 -E "ERROR|fuzz check failed" "$build/logs/$t.log" || tail -n 20 "$build/logs/$t.log"
    return 1
  fi
}
export -f run_one

status=0
printf '%s\n' "${TARGETS[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one "$@"' _ {} "$SECONDS_EACH" "$BUILD_DIR" \
  || status=1

# Executions per second and coverage reached, per target.
printf '%-24s %10s %8s %8s\n' target execs/s cov ft
for t in "${TARGETS[@]}"; do
  log="$BUILD_DIR/logs/$t.log"
  [ -f "$log" ] || continue
  eps=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)
  cov=$(echo "$last" | grep -o 'cov: [0-9]*' | grep -o '[0-9]*' || true)
  ft=$(echo "$last" | grep -o 'ft: [0-9]*' | grep -o '[0-9]*' || true)
  printf '%-24s %10s %8s %8s\n' "$t" "${eps:--}" "${cov:--}" "${ft:--}"
done
exit $status
