#!/usr/bin/env bash
# Times korven-classify on a 1e5-row spreadsheet and a 1e5-row PostGIS table beside ogr2ogr
# doing the plain copy of the same data, in the same run: the sheet classified to .xlsx beside
# ogr2ogr copying the sheet to .xlsx, and the table updated in place (--update) beside ogr2ogr
# copying the layer to a new table. Targets: each at most 3 times ogr2ogr's time.
#   bench/ogr_tables.sh [BUILD_DIR] [RUNS]     (defaults: build, 5)
# The PostgreSQL part needs Debian's postgresql-15 and postgresql-15-postgis-3; the server
# runs in a temporary folder on a unix socket there, as nobody when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build}/batch/korven-classify")
runs=${2:-5}
[ -x "$exe" ] || { echo "no $exe; build first" >&2; exit 1; }
[ -x "$(dirname "$exe")/korven-classify-ogr" ] || { echo "no korven-classify-ogr beside $exe (GDAL not found?)" >&2; exit 1; }
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill -INT "$server_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The median of RUNS runs of a command, in seconds.
median() {
  local times=() start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=("$((end - start))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] / 1e9 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

awk 'BEGIN {
  srand(20261226); print "amostra,areia,silte,argila"
  for (i = 0; i < 100000; i++) { a = int(rand() * 101); b = int(rand() * (101 - a)); print "p" i "," a "," b "," (100 - a - b) }
}' >"$work/rows.csv"
ogr2ogr -f XLSX "$work/amostras.xlsx" "$work/rows.csv" -nln amostras -oo AUTODETECT_TYPE=YES

copy_sheet() { rm -f "$work/copy.xlsx"; ogr2ogr -f XLSX "$work/copy.xlsx" "$work/amostras.xlsx"; }
classify_sheet() { "$exe" -q "$work/amostras.xlsx" -o "$work/classificado.xlsx"; }
gdal=$(median copy_sheet)
ours=$(median classify_sheet)
echo "1e5-row xlsx to xlsx: ogr2ogr $gdal s, korven-classify $ours s: $(ratio "$ours" "$gdal") x (target <= 3)"

bin=/usr/lib/postgresql/15/bin
if [ ! -x "$bin/initdb" ]; then
  echo "no PostgreSQL 15 ($bin): the database part is skipped"
  exit 0
fi
as=()
if [ "$(id -u)" = 0 ]; then
  chown nobody "$work"
  as=(runuser -u nobody --)
fi
"${as[@]}" "$bin/initdb" -D "$work/data" -U korven --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync >/dev/null
"${as[@]}" "$bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w \
  -o "-c listen_addresses='' -k $work" start >/dev/null
server_pid=$(head -n 1 "$work/data/postmaster.pid")
sql() { "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$work" -U korven -d "$1" -c "$2"; }
sql postgres "CREATE DATABASE solos"
sql solos "CREATE EXTENSION postgis"
sql solos "CREATE TABLE perfis (id serial PRIMARY KEY, areia int, silte int, argila int,
  geom geometry(Point, 4326));
  INSERT INTO perfis (areia, silte, argila, geom) SELECT i % 101, (i / 101) % (101 - i % 101),
  100 - i % 101 - (i / 101) % (101 - i % 101), ST_SetSRID(ST_MakePoint(i % 360 - 180, i % 170 - 85), 4326)
  FROM generate_series(1, 100000) i"
pg="PG:host=$work dbname=solos user=korven"
copy_table() { ogr2ogr -f PostgreSQL "$pg" "$pg" perfis -nln perfis_copia -overwrite; }
update_table() { "$exe" -q "$pg" --layer perfis --update; }
gdal=$(median copy_table)
ours=$(median update_table)
echo "1e5 PostGIS rows: ogr2ogr copy $gdal s, korven-classify --update $ours s: $(ratio "$ours" "$gdal") x (target <= 3)"
