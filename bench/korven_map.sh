#!/usr/bin/env bash
# Times korven-map end to end on a synthetic 20 000 x 20 000 set (4e8 cells): sand, silt and
# clay as uncompressed tiled UInt16 GeoTIFFs in g/kg (about 800 MB each), made here in a
# temporary folder, a smooth landscape with a lake of nodata. Reports cells per second and
# peak resident memory with every CPU and on two CPUs (taskset -c 0,1), for the plain
# GeoTIFF output and for --cog.
#   bench/korven_map.sh [BUILD_DIR] [SIZE]     (defaults: build, 20000)
# Needs gdal-bin and GNU time (/usr/bin/time); about 3 GB free in the temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build}/map/korven-map")
size=${2:-20000}
[ -x "$exe" ] || { echo "no $exe; build with GDAL first" >&2; exit 1; }
tmp=${TMPDIR:-/tmp}
need=$(( size * size * 2 * 3 / 1024 + size * size / 1024 / 2 + 200000 )) # KiB: inputs, outputs
free=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
if [ "$free" -lt "$need" ]; then
  echo "need $(( need / 1024 )) MiB free in $tmp, have $(( free / 1024 )) MiB" >&2
  exit 1
fi
work=$(mktemp -d "$tmp/korven-map-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A 1/10 scale landscape as ASCII grids (values sum to 1000 g/kg, or are all nodata), then
# enlarged by nearest neighbour so every cell still sums to 1000.
base=$(( size / 10 ))
awk -v n="$base" -v dir="$work" 'BEGIN {
  split("sand silt clay", name, " ")
  for (k = 1; k <= 3; k++) {
    f[k] = dir "/" name[k] ".asc"
    printf "ncols %d\nnrows %d\nxllcorner 300000\nyllcorner 7000000\ncellsize 2500\nNODATA_value 65535\n", n, n > f[k]
  }
  srand(20261223)
  for (y = 0; y < n; y++) {
    for (k = 1; k <= 3; k++) line[k] = ""
    for (x = 0; x < n; x++) {
      dx = x - n * 0.7; dy = y - n * 0.3
      if (dx * dx + dy * dy < (n * 0.06) ^ 2) { s = l = c = 65535 }
      else {
        c = 120 + 330 * (0.5 + 0.5 * sin(x / (n / 7.0)) * cos(y / (n / 5.0))) + 60 * sin((x + y) / (n / 23.0))
        s = 150 + 650 * (0.5 + 0.5 * cos((x - y) / (n / 4.0))) - 0.4 * c
        c = int(c + rand() * 20); s = int(s + rand() * 20)
        if (c < 0) c = 0; if (s < 0) s = 0; if (s + c > 1000) s = 1000 - c
        l = 1000 - s - c
      }
      line[1] = line[1] s " "; line[2] = line[2] l " "; line[3] = line[3] c " "
    }
    for (k = 1; k <= 3; k++) print line[k] > f[k]
  }
}'
echo "== making the ${size} x ${size} inputs"
for f in sand silt clay; do
  gdal_translate -q -ot UInt16 -a_srs EPSG:31983 -r nearest -outsize "$size" "$size" \
    -co TILED=YES -co BLOCKXSIZE=512 -co BLOCKYSIZE=512 -co COMPRESS=NONE -co BIGTIFF=IF_NEEDED \
    "$work/$f.asc" "$work/$f.tif"
  rm "$work/$f.asc"
done
du -sh "$work"/*.tif | sed 's/^/   /'
cells=$(( size * size ))

run() { # LABEL PREFIX... -- ARGS...
  local label=$1; shift
  local prefix=()
  while [ "$1" != "--" ]; do prefix+=("$1"); shift; done
  shift
  local best="" rss=""
  for i in 1 2 3; do
    rm -f "$work/classes.tif" "$work/classes.tif.aux.xml"
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "${prefix[@]}" "$exe" -q \
      --sand "$work/sand.tif" --silt "$work/silt.tif" --clay "$work/clay.tif" \
      -o "$work/classes.tif" "$@"
    read -r seconds kib < "$work/time.txt"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
    if [ -z "$rss" ] || [ "$kib" -gt "$rss" ]; then rss=$kib; fi
  done
  awk -v l="$label" -v s="$best" -v c="$cells" -v r="$rss" \
    'BEGIN { printf "%-44s %7.2f s  %9.3g cells/s  peak RSS %4d MiB\n", l, s, c / s, r / 1024 }'
}

cpus=$(nproc)
echo "== korven-map, ${cells} cells, best of 3 (inputs in the page cache)"
run "all $cpus CPUs" -- 
run "2 CPUs (taskset -c 0,1)" taskset -c 0,1 -- 
run "all $cpus CPUs, --system sibcs -g groups" -- --system sibcs -g "$work/groups.tif"
run "all $cpus CPUs, --cog" -- --cog
run "2 CPUs (taskset -c 0,1), --cog" taskset -c 0,1 -- --cog
ls -l "$work/classes.tif" | awk '{ printf "   COG output: %.0f MiB\n", $5 / 1048576 }'
