#!/usr/bin/env bash
# Times korven-classify end to end on a generated table of random integer samples that
# sum to 100 (sand;silt;clay), plain and under the options whose whole-number rows take the
# same fast way (--system, --round, --grupamento), on every CPU and on two; reports its peak
# memory at 1e5, 1e6 and 1e7 rows, and times the chart of 1e5 rows (--plot).
#   bench/classify_table.sh [BUILD_DIR]     (default: build)
# Needs hyperfine and GNU time (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build}/batch/korven-classify")
[ -x "$exe" ] || { echo "no $exe; build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

generate() { # ROWS FILE
  awk -v n="$1" 'BEGIN {
    srand(20261222); print "sand;silt;clay"
    for (i = 0; i < n; i++) { a = int(rand() * 101); b = int(rand() * (101 - a)); print a ";" b ";" (100 - a - b) }
  }' > "$2"
}

# Each command's median and minimum from hyperfine's JSON; then, for each "I J LABEL",
# command J's median over command I's (counted from 0).
report() { # JSON [I J LABEL]...
  python3 - "$@" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
for r in results:
    print(f"median {r['median'] * 1000:6.1f} ms  min {r['min'] * 1000:6.1f} ms  {r['command']}")
args = sys.argv[2:]
for i in range(0, len(args), 3):
    a, b, label = int(args[i]), int(args[i + 1]), args[i + 2]
    print(f"{label}: {results[b]['median'] / results[a]['median']:.2f} x")
PY
}

generate 1000000 "$work/t1e6.csv"
echo "== 1e6 rows, $(du -h "$work/t1e6.csv" | cut -f1) in"
# cat is the floor any filter of this table stands on: the same bytes read, written once.
hyperfine -N --warmup 3 --runs 20 --export-json "$work/times.json" \
  --command-name "cat 1e6 rows to stdout (discarded)" "cat $work/t1e6.csv" \
  --command-name "korven-classify 1e6 rows to stdout (discarded)" "$exe -q $work/t1e6.csv" \
  --command-name "korven-classify 1e6 rows to a file (-o)" "$exe -q -o $work/out.csv $work/t1e6.csv" \
  --command-name "korven-classify --system sibcs 1e6 rows (target: <= 100 ms)" "$exe -q --system sibcs $work/t1e6.csv" \
  --command-name "korven-classify --system usda 1e6 rows" "$exe -q --system usda $work/t1e6.csv" \
  --command-name "korven-classify --round 1e6 rows" "$exe -q --round $work/t1e6.csv" \
  --command-name "korven-classify --grupamento 1e6 rows" "$exe -q --grupamento $work/t1e6.csv"
report "$work/times.json" 0 1 "korven-classify / cat, medians (target: <= 3 x)" \
  1 3 "--system sibcs / plain (target: <= 1.5 x)" 1 4 "--system usda / plain (target: <= 1.5 x)" \
  1 5 "--round / plain (target: <= 1.5 x)" 1 6 "--grupamento / plain"

# The triangles given as polygons beside --system usda in the same run: one of 5 classes at
# the table's own limits (2, 50, 2000 µm), the German one of 31 classes at its own (the table
# said to be measured at 63 µm) as --system and as a --system-file, and the same converted
# from 2, 50, 2000 µm (every row then gets decimals, an aviso and its converted values).
hyperfine -N --warmup 3 --runs 20 --export-json "$work/triangles.json" \
  --command-name "korven-classify --system usda 1e6 rows" "$exe -q --system usda $work/t1e6.csv" \
  --command-name "korven-classify --system hypres 1e6 rows" "$exe -q --system hypres $work/t1e6.csv" \
  --command-name "korven-classify --system ka5 at 63 µm, 1e6 rows" "$exe -q --system ka5 --input-limits 2,63,2000 $work/t1e6.csv" \
  --command-name "korven-classify --system-file (31 classes) at 63 µm, 1e6 rows" "$exe -q --system-file docs/ka5-triangle.json --input-limits 2,63,2000 $work/t1e6.csv" \
  --command-name "korven-classify --system ka5 converted from 50 µm, 1e6 rows" "$exe -q --system ka5 $work/t1e6.csv"
report "$work/triangles.json" 0 1 "--system hypres / --system usda (target: <= 2 x)" \
  0 2 "--system ka5 / --system usda (target: <= 2 x)" \
  0 3 "--system-file of 31 classes / --system usda (target: <= 3 x)" \
  0 4 "--system ka5 converted / --system usda"

# The same on two CPUs, as a small machine has them (taskset starts each).
hyperfine -N --warmup 3 --runs 20 --export-json "$work/two.json" \
  --command-name "cat 1e6 rows, 2 CPUs" "taskset -c 0,1 cat $work/t1e6.csv" \
  --command-name "korven-classify 1e6 rows, 2 CPUs" "taskset -c 0,1 $exe -q $work/t1e6.csv" \
  --command-name "korven-classify --system usda 1e6 rows, 2 CPUs" "taskset -c 0,1 $exe -q --system usda $work/t1e6.csv" \
  --command-name "korven-classify --round 1e6 rows, 2 CPUs" "taskset -c 0,1 $exe -q --round $work/t1e6.csv"
report "$work/two.json" 0 1 "korven-classify / cat on 2 CPUs, medians" \
  1 2 "--system usda / plain on 2 CPUs (target: <= 1.5 x)" \
  1 3 "--round / plain on 2 CPUs (target: <= 1.5 x)"

echo "== laboratory sheet: 1e6 rows of one-decimal g/kg with decimal commas, --round --units g/kg (target: median <= 150 ms)"
awk -v n=1000000 'BEGIN {
  srand(11); print "amostra;areia (g/kg);silte (g/kg);argila (g/kg)"
  for (i = 0; i < n; i++) { a = int(rand() * 10001); b = int(rand() * (10001 - a)); printf "A%d;%.1f;%.1f;%.1f\n", i, a / 10, b / 10, (10000 - a - b) / 10 }
}' | tr . , > "$work/g1e6.csv"
# Against the plain path in the same run, on every CPU and on two (target: <= 3 x).
hyperfine -N --warmup 2 --runs 15 --export-json "$work/lab.json" \
  --command-name "korven-classify 1e6 plain rows" "$exe -q $work/t1e6.csv" \
  --command-name "korven-classify --round --units g/kg 1e6 rows" "$exe -q --round --units g/kg $work/g1e6.csv" \
  --command-name "korven-classify 1e6 plain rows, 2 CPUs" "taskset -c 0,1 $exe -q $work/t1e6.csv" \
  --command-name "korven-classify --round --units g/kg 1e6 rows, 2 CPUs" "taskset -c 0,1 $exe -q --round --units g/kg $work/g1e6.csv"
report "$work/lab.json" 0 1 "one-decimal rows / plain (target: <= 3 x)" \
  2 3 "one-decimal rows / plain on 2 CPUs (target: <= 3 x)"
rss=$(/usr/bin/time -f '%M' "$exe" -q --round --units g/kg -o "$work/out.csv" "$work/g1e6.csv" 2>&1 >/dev/null | tail -1)
echo "peak RSS ${rss} KiB"
rm -f "$work/g1e6.csv"

echo "== peak RSS"
for rows in 100000 1000000 10000000; do
  [ "$rows" = 1000000 ] && table=$work/t1e6.csv || { table=$work/t$rows.csv; generate "$rows" "$table"; }
  rss=$(/usr/bin/time -f '%M' "$exe" -q -o "$work/out.csv" "$table" 2>&1 >/dev/null | tail -1)
  printf '%9d rows: %6d KiB peak RSS\n' "$rows" "$rss"
  [ "$table" = "$work/t1e6.csv" ] || rm -f "$table"
done

echo "== --plot, 1e5 rows (target: median <= 0.2 s)"
generate 100000 "$work/t1e5.csv"
hyperfine -N --warmup 2 --runs 10 --export-json "$work/plot.json" \
  --command-name "korven-classify --plot 1e5 rows" "$exe -q -o $work/out.csv --plot $work/chart.png $work/t1e5.csv"
report "$work/plot.json"
