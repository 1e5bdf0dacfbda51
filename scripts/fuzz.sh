#!/usr/bin/env bash
# Builds the libFuzzer targets with ASan+UBSan and runs each for the given
# number of seconds, starting from the seed corpus kept under fuzz/corpus/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
shift || true
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEN_WITH_QT=OFF -DKORVEN_FUZZ=ON -DKORVEN_TESTS=OFF -DKORVEN_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(find build-fuzz/fuzz -maxdepth 1 -type f -name 'fuzz_*' -executable -printf '%f\n' | sort)
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets built" >&2; exit 1; }
for t in "${targets[@]}"; do
  seeds=fuzz/corpus/${t#fuzz_}
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "-- $t for ${secs}s"
  # The fuzzer's own status decides: a crash, a leak or an abort() of a check fails the run.
  status=0
  ASAN_OPTIONS=detect_leaks=1 build-fuzz/fuzz/"$t" -max_total_time="$secs" -print_final_stats=1 \
    -artifact_prefix=build-fuzz/"$t"- "$work" >"$work.log" 2>&1 || status=$?
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|==|SUMMARY|.*ERROR)' "$work.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$work.log" >&2
    echo "$t failed (status $status); the input that failed is build-fuzz/$t-crash-* (or -leak-, -timeout-)" >&2
    rm -rf "$work" "$work.log"
    exit 1
  fi
  rm -rf "$work" "$work.log"
done
