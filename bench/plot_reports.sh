#!/usr/bin/env bash
# korven-classify's charts for reports, in one run:
#  - --label on 1e4 rows (each its own sample id), PNG, SVG and PDF, against the same chart
#    without labels (target: <= 1 s);
#  - --page a4 against the bare PDF of the same rows, 1e4 rows with --counts and --color-by
#    (target: the page adds <= 50 ms);
#  - --counts against the plain table, 1e5 rows.
#   bench/plot_reports.sh [BUILD_DIR]     (default: build)
# Needs hyperfine.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build}/batch/korven-classify")
[ -x "$exe" ] || { echo "no $exe; build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# table ROWS: random samples with an id and a site, a third of them with one decimal.
table() {
  awk -v n="$1" 'BEGIN {
    srand(20261226); print "amostra;local;areia;silte;argila"
    for (i = 0; i < n; i++) {
      a = int(rand() * 100); b = int(rand() * (100 - a)); d = (i % 3 == 0) ? ".5" : ""
      print "S" i ";L" int(rand() * 6) ";" a d ";" b ";" (d == "" ? 100 - a - b : 99 - a - b d)
    }
  }'
}
table 10000 > "$work/t1e4.csv"
table 100000 > "$work/t1e5.csv"

base="$exe -q -o $work/out.csv --system sibcs --annotate --seed 1"
args=()
for f in png svg pdf; do
  args+=(--command-name "$f" "$base --plot $work/bare.$f $work/t1e4.csv")
  args+=(--command-name "$f labels" "$base --plot $work/labels.$f --label amostra $work/t1e4.csv")
done
args+=(--command-name "pdf counted" "$base --plot $work/bare.pdf --color-by local --counts $work/c.csv $work/t1e4.csv")
args+=(--command-name "pdf page" "$base --plot $work/page.pdf --color-by local --counts $work/c.csv --page a4 $work/t1e4.csv")
args+=(--command-name "table" "$exe -q -o $work/out.csv --system sibcs $work/t1e5.csv")
args+=(--command-name "table counts" "$exe -q -o $work/out.csv --system sibcs --counts $work/c.csv $work/t1e5.csv")
hyperfine -N --warmup 2 --runs 15 --export-json "$work/times.json" "${args[@]}" > /dev/null 2>&1
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
median = {r["command"]: r["median"] for r in json.load(open(f"{work}/times.json"))["results"]}
print("1e4 rows, --system sibcs --annotate (median of 15 runs):")
for f in ("png", "svg", "pdf"):
    print(f"  {f}: {median[f] * 1000:6.1f} ms; with --label {median[f + ' labels'] * 1000:6.1f} ms"
          f"  (target <= 1000 ms)")
bare, page = median["pdf counted"], median["pdf page"]
print(f"  pdf with --color-by and --counts: {bare * 1000:.1f} ms; with --page a4 "
      f"{page * 1000:.1f} ms, {(page - bare) * 1000:+.1f} ms  (target <= +50 ms)")
plain, counts = median["table"], median["table counts"]
print(f"1e5 rows, --system sibcs, no chart: {plain * 1000:.1f} ms; with --counts "
      f"{counts * 1000:.1f} ms ({counts / plain:.2f}x)")
PY
