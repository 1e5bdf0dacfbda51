#!/usr/bin/env bash
# Times korven-map end to end on two synthetic sets made here in a temporary folder:
#  - SIZE x SIZE (default 20 000, 4e8 cells): sand, silt and clay as uncompressed tiled UInt16
#    GeoTIFFs in g/kg (about 800 MB each), a smooth landscape with a lake of nodata; cells per
#    second and peak resident memory with every CPU and on two CPUs (taskset -c 0,1, or KORVEN_BENCH_TWO_CPUS), for the
#    plain GeoTIFF output and for --cog;
#  - NOISY x NOISY (default 4000), as SoilGrids stores its layers: Int16 g/kg, nodata -32768,
#    tiled 512 x 512 (uncompressed, so that reading costs every tool the same), each fraction
#    rounded to whole g/kg on its own, so that the sums are 999 to 1001, with noise of 100 g/kg
#    cell to cell. On it, in the same run and on the same CPUs, korven-map is timed beside a
#    twenty-line numpy script that classifies the USDA classes and writes them with the same
#    compression, and beside gdal_translate of one input to that compression.
#   bench/korven_map.sh [BUILD_DIR] [SIZE] [NOISY]   (defaults: build, 20000, 4000; 0 skips a set)
# Needs gdal-bin, GNU time (/usr/bin/time), and for the noisy set Debian's python3-numpy and
# python3-gdal (PYTHON names another interpreter); about 3 GB free in the temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build}/map/korven-map")
gdal_exe=$(dirname "$exe")/korven-map-gdal
size=${2:-20000}
noisy=${3:-4000}
python=${PYTHON:-/usr/bin/python3}
two_cpus=${KORVEN_BENCH_TWO_CPUS:-0,1} # the two CPUs of the two-CPU runs
[ -x "$exe" ] || { echo "no $exe; build with GDAL first" >&2; exit 1; }
if [ "$noisy" -gt 0 ] && ! "$python" -c 'import numpy, osgeo.gdal' 2> /dev/null; then
  echo "the noisy set needs numpy and GDAL's Python bindings for $python:" \
    "apt-get install python3-numpy python3-gdal (or give 0 as NOISY)" >&2
  exit 1
fi
tmp=${TMPDIR:-/tmp}
need=$(( size * size * 2 * 3 / 1024 + size * size / 1024 / 2 + 200000 )) # KiB: inputs, outputs
free=$(df -Pk "$tmp" | awk 'NR == 2 { print $4 }')
if [ "$free" -lt "$need" ]; then
  echo "need $(( need / 1024 )) MiB free in $tmp, have $(( free / 1024 )) MiB" >&2
  exit 1
fi
work=$(mktemp -d "$tmp/korven-map-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The best of 3 wall times of a command and its largest peak RSS: "SECONDS KIB".
best_of_3() {
  local best="" rss="" seconds kib
  for i in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" > /dev/null
    read -r seconds kib < "$work/time.txt"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
    if [ -z "$rss" ] || [ "$kib" -gt "$rss" ]; then rss=$kib; fi
  done
  echo "$best $rss"
}

noisy_set() {
  local n=$1 dir=$work/noisy
  mkdir -p "$dir"
  echo "== making the noisy ${n} x ${n} Int16 inputs"
  "$python" - "$n" "$dir" <<'PY'
import sys, numpy as np
from osgeo import gdal, osr
gdal.UseExceptions()
n, out = int(sys.argv[1]), sys.argv[2]
rng = np.random.default_rng(20261226)
srs = osr.SpatialReference(); srs.ImportFromEPSG(4326)
ds = {}
for name in ("sand", "silt", "clay"):
    d = gdal.GetDriverByName("GTiff").Create(f"{out}/{name}.tif", n, n, 1, gdal.GDT_Int16,
        ["TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512", "BIGTIFF=IF_SAFER"])
    d.SetGeoTransform((-60, 0.0025, 0, 0, 0, -0.0025)); d.SetProjection(srs.ExportToWkt())
    d.GetRasterBand(1).SetNoDataValue(-32768); ds[name] = d
x = np.arange(n, dtype=np.float32) / n
for y0 in range(0, n, 512):
    h = min(512, n - y0)
    y = (np.arange(y0, y0 + h, dtype=np.float32) / n)[:, None]
    c = 0.12 + 0.3 * (0.5 + 0.5 * np.sin(x * 37) * np.cos(y * 23)) + 0.1 * rng.random((h, n), dtype=np.float32)
    s = (0.15 + 0.6 * (0.5 + 0.5 * np.cos((x - y) * 19))) * (1 - c) + 0.1 * rng.random((h, n), dtype=np.float32)
    s = np.minimum(s, 1 - c)
    lake = (x[None, :] - 0.7) ** 2 + (y - 0.3) ** 2 < 0.06 ** 2
    for name, v in (("sand", s), ("silt", 1 - s - c), ("clay", c)):
        v = np.rint(v * 1000).astype(np.int16)  # each fraction rounded on its own
        v[lake] = -32768
        ds[name].GetRasterBand(1).WriteArray(v, 0, y0)
for d in ds.values(): d.FlushCache()
PY
  sync # written back before timing, so that no run pays for it
  # The baseline: what a GIS analyst writes in numpy for the USDA classes (borders as in the
  # USDA triangle's usual reading; code 255 where any input is nodata).
  cat > "$work/usda_numpy.py" <<'PY'
import sys, numpy as np
from osgeo import gdal
gdal.UseExceptions()
src = [gdal.Open(p) for p in sys.argv[1:4]]
s, si, c = (d.GetRasterBand(1).ReadAsArray().astype(np.float32) / 10 for d in src)
nodata = (s < 0) | (si < 0) | (c < 0)
conds = [si + 1.5 * c < 15, si + 2 * c < 30,
         (c < 20) & (s > 52) | (c < 7) & (si < 50),
         (c >= 40) & (si >= 40), (c >= 40) & (s <= 45), (c >= 35) & (s > 45),
         (c >= 27) & (s <= 20), (c >= 27) & (s <= 45), (c >= 20) & (si < 28) & (s > 45),
         (si >= 80) & (c < 12), (si >= 50), np.ones_like(c, dtype=bool)]
classes = np.select(conds, np.arange(1, 13, dtype=np.uint8)).astype(np.uint8)
classes[nodata] = 255
out = gdal.GetDriverByName("GTiff").Create(sys.argv[4], s.shape[1], s.shape[0], 1, gdal.GDT_Byte,
    ["TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512"] + sys.argv[5:])
out.SetGeoTransform(src[0].GetGeoTransform()); out.SetProjection(src[0].GetProjection())
out.GetRasterBand(1).SetNoDataValue(255); out.GetRasterBand(1).WriteArray(classes)
out = None
PY
  local cells=$(( n * n )) two=(taskset -c "$two_cpus") in=(--sand "$dir/sand.tif" --silt "$dir/silt.tif" --clay "$dir/clay.tif")
  local k np gt kz k6 ka rss
  echo "== noisy ${n} x ${n} (${cells} cells), best of 3, on 2 CPUs (taskset -c $two_cpus) unless said"
  "$exe" "${in[@]}" --system usda -o "$work/n.tif" 2>&1 | sed -n 's/^korven-map: /   tolerance 0: /p'
  read -r k rss < <(best_of_3 "${two[@]}" "$exe" -q "${in[@]}" --system usda --tolerance 0.1 -o "$work/n.tif")
  local ksize; ksize=$(stat -c %s "$work/n.tif")
  read -r np _ < <(best_of_3 "${two[@]}" "$python" "$work/usda_numpy.py" "$dir/sand.tif" "$dir/silt.tif" \
    "$dir/clay.tif" "$work/np.tif" COMPRESS=ZSTD ZSTD_LEVEL=1)
  read -r gt _ < <(best_of_3 "${two[@]}" gdal_translate -q -co TILED=YES -co BLOCKXSIZE=512 \
    -co BLOCKYSIZE=512 -co COMPRESS=ZSTD -co ZSTD_LEVEL=1 -co NUM_THREADS=ALL_CPUS \
    "$dir/sand.tif" "$work/gt.tif")
  read -r k6 _ < <(best_of_3 "${two[@]}" "$exe" -q "${in[@]}" --system usda --tolerance 0.1 \
    --compress deflate:6 -o "$work/n6.tif")
  read -r ka _ < <(best_of_3 "$exe" -q "${in[@]}" --system usda --tolerance 0.1 -o "$work/n.tif")
  # The same command built on GDAL, which korven-map runs for the inputs it does not read itself.
  local kg=0
  if [ -x "$gdal_exe" ]; then
    read -r kg _ < <(best_of_3 "${two[@]}" "$gdal_exe" -q "${in[@]}" --system usda --tolerance 0.1 \
      -o "$work/n.tif")
  fi
  awk -v c="$cells" -v k="$k" -v np="$np" -v gt="$gt" -v k6="$k6" -v ka="$ka" -v kg="$kg" -v r="$rss" \
    -v zs="$ksize" -v ds="$(stat -c %s "$work/n6.tif")" -v cpus="$(nproc)" 'BEGIN {
    printf "   korven-map --system usda --tolerance 0.1      %6.2f s  %9.3g cells/s  peak RSS %d MiB  map %.1f MiB (zstd:1)\n", k, c / k, r / 1024, zs / 1048576
    printf "   the numpy script, same compression            %6.2f s  korven-map is %.2f x faster\n", np, np / k
    printf "   gdal_translate of sand.tif, same compression  %6.2f s  korven-map takes %.2f x its time\n", gt, k / gt
    printf "   korven-map --compress deflate:6               %6.2f s  map %.1f MiB\n", k6, ds / 1048576
    printf "   korven-map on all %d CPUs                      %6.2f s  %9.3g cells/s\n", cpus, ka, c / ka
    if (kg > 0) printf "   korven-map-gdal, the build on GDAL            %6.2f s  numpy / it: %.2f x\n", kg, np / kg
  }'
  rm -rf "$dir" "$work"/n.tif* "$work"/n6.tif* "$work"/np.tif "$work"/gt.tif
}
if [ "$noisy" -gt 0 ]; then noisy_set "$noisy"; fi
[ "$size" -gt 0 ] || exit 0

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
run "2 CPUs (taskset -c $two_cpus)" taskset -c "$two_cpus" -- 
run "all $cpus CPUs, --system sibcs -g groups" -- --system sibcs -g "$work/groups.tif"
run "all $cpus CPUs, --cog" -- --cog
run "2 CPUs (taskset -c $two_cpus), --cog" taskset -c "$two_cpus" -- --cog
ls -l "$work/classes.tif" | awk '{ printf "   COG output: %.0f MiB\n", $5 / 1048576 }'
