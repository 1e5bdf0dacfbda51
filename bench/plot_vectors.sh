#!/usr/bin/env bash
# korven-classify --plot as SVG and PDF against the PNG of the same rows, in one run:
#  - 1e5 random integer samples that sum to 100, plain and with the standard borders,
#    annotations and markers coloured by a column: each format's median time, its ratio to
#    the PNG's (target for SVG: <= 3x) and its size (target for SVG: <= 4 MB);
#  - --color-by with 1e5 different values against one value (target: <= 2x);
#  - peak memory (GNU time) on 1e7 rows, PNG, SVG and PDF (target for the vectors: <= 64 MB).
#   bench/plot_vectors.sh [BUILD_DIR]     (default: build; LARGE=ROWS for another large table)
# Needs hyperfine and GNU time (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build}/batch/korven-classify")
[ -x "$exe" ] || { echo "no $exe; build first" >&2; exit 1; }
large=${LARGE:-10000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# table ROWS SITE: random samples; SITE is an awk expression of i for the site column.
table() {
  awk -v n="$1" 'BEGIN {
    srand(20261223); print "sand;silt;clay;site"
    for (i = 0; i < n; i++) { a = int(rand() * 101); b = int(rand() * (101 - a)); print a ";" b ";" (100 - a - b) ";" '"$2"' }
  }'
}
table 100000 '"S" int(rand() * 6)' > "$work/t1e5.csv"
table 100000 '"V"' > "$work/one1e5.csv"
table 100000 '"V" i' > "$work/distinct1e5.csv"

full="--system usda --annotate --color-by site --legend Lote"
args=()
for f in png svg pdf; do
  args+=(--command-name "$f plain" "$exe -q -o $work/out.csv --plot $work/plain.$f --seed 1 $work/t1e5.csv")
  args+=(--command-name "$f full" "$exe -q -o $work/out.csv --plot $work/full.$f $full $work/t1e5.csv")
done
args+=(--command-name "svg one value" "$exe -q -o $work/out.csv --plot $work/one.svg --color-by site $work/one1e5.csv")
args+=(--command-name "svg distinct values" "$exe -q -o $work/out.csv --plot $work/distinct.svg --color-by site $work/distinct1e5.csv")
hyperfine -N --warmup 2 --runs 15 --export-json "$work/times.json" "${args[@]}" > /dev/null 2>&1
python3 - "$work" <<'PY'
import json, os, sys
work = sys.argv[1]
median = {r["command"]: r["median"] for r in json.load(open(f"{work}/times.json"))["results"]}
print("1e5 rows (median of 15 runs; ratio to the PNG of the same rows):")
for kind, what in (("plain", "--seed 1"), ("full", "--system usda --annotate --color-by site --legend Lote")):
    png = median[f"png {kind}"]
    for f in ("png", "svg", "pdf"):
        size = os.path.getsize(f"{work}/{kind}.{f}")
        target = "  (target <= 3x, <= 4 MB)" if f == "svg" else ""
        print(f"  {f} {what}: {median[f'{f} {kind}'] * 1000:6.1f} ms, "
              f"{median[f'{f} {kind}'] / png:4.2f}x, {size / 1e6:5.2f} MB{target}")
one, distinct = median["svg one value"], median["svg distinct values"]
print(f"--color-by, 1e5 rows to SVG: one value {one * 1000:.1f} ms, 1e5 values "
      f"{distinct * 1000:.1f} ms, {distinct / one:.2f}x  (target <= 2x)")
PY

table "$large" '"S" int(rand() * 6)' > "$work/large.csv"
for f in png svg pdf; do
  for opts in "--seed 1" "$full"; do
    # shellcheck disable=SC2086 # the options are words
    rss=$(/usr/bin/time -f '%M %e' "$exe" -q -o "$work/out.csv" --plot "$work/large.$f" $opts \
      "$work/large.csv" 2>&1 >/dev/null | tail -1)
    target=""
    [ "$f" != png ] && target="  (target <= 65536 KiB)"
    printf '%s rows to %s (%s): peak RSS %s KiB, %s s, %s bytes%s\n' "$large" "$f" "$opts" \
      "${rss% *}" "${rss#* }" "$(stat -c %s "$work/large.$f")" "$target"
  done
done
