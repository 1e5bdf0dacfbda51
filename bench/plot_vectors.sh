#!/usr/bin/env bash
# Times korven-classify --plot on a generated table of 1e5 random integer samples that sum to
# 100, as PNG, SVG and PDF (targets for the vector formats: median <= 1 s), plain and with
# the standard borders, annotations and markers coloured by a column; gives each output's
# size and the peak memory of the SVG and PDF runs.
#   bench/plot_vectors.sh [BUILD_DIR]     (default: build)
# Needs hyperfine and GNU time (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build}/batch/korven-classify")
[ -x "$exe" ] || { echo "no $exe; build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk -v n=100000 'BEGIN {
  srand(20261223); print "sand;silt;clay;site"
  for (i = 0; i < n; i++) { a = int(rand() * 101); b = int(rand() * (101 - a)); print a ";" b ";" (100 - a - b) ";S" int(rand() * 6) }
}' > "$work/t1e5.csv"

full="--system usda --annotate --color-by site --legend Lote"
args=()
for f in png svg pdf; do
  args+=(--command-name "chart.$f, 1e5 rows" "$exe -q -o $work/out.csv --plot $work/plain.$f --seed 1 $work/t1e5.csv")
  args+=(--command-name "chart.$f with $full, 1e5 rows" "$exe -q -o $work/out.csv --plot $work/full.$f $full $work/t1e5.csv")
done
hyperfine -N --warmup 2 --runs 10 --export-json "$work/times.json" "${args[@]}"
python3 - "$work/times.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    target = "  (target: <= 1000 ms)" if ".svg" in r["command"] or ".pdf" in r["command"] else ""
    print(f"median {r['median'] * 1000:7.1f} ms  min {r['min'] * 1000:7.1f} ms  {r['command']}{target}")
PY
for f in png svg pdf; do
  printf '%s: %s plain, %s with borders, annotations and colours\n' "$f" \
    "$(du -h "$work/plain.$f" | cut -f1)" "$(du -h "$work/full.$f" | cut -f1)"
done
for f in svg pdf; do
  rss=$(/usr/bin/time -f '%M' "$exe" -q -o "$work/out.csv" --plot "$work/rss.$f" "$work/t1e5.csv" 2>&1 >/dev/null | tail -1)
  echo "peak RSS, --plot chart.$f on 1e5 rows: ${rss} KiB"
done
