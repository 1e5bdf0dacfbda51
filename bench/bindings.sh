#!/usr/bin/env bash
# The Python module and the R package timed beside vectorised peers of the USDA inequalities,
# numpy and base R, and beside korven-classify, on the same samples in one run, with every
# CPU and on two (taskset -c 0,1); then korven.xarray.classify's throughput per worker of a
# two-worker dask.distributed cluster beside korven.classify on one thread.
#   bench/bindings.sh [BUILD_DIR] [PYTHON_SAMPLES] [R_SAMPLES]   (defaults: build, 1e7, 1e6)
# Needs the build's Python module, Debian's python3-numpy (python3-distributed and
# python3-xarray for the cluster) and R with r-cran-rcpp.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
python_n=${2:-1e7}
r_n=${3:-1e6}
python=${PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Dask's workers keep their spill files and locks in the temporary folder of the run.
export DASK_TEMPORARY_DIRECTORY=$work/dask
export PYTHONPATH=$build/python
echo "== Python, every CPU"
"$python" bench/bindings_speed.py "$build/batch/korven-classify" "$python_n" 2>/dev/null
echo "== Python, two CPUs"
taskset -c 0,1 "$python" bench/bindings_speed.py "$build/batch/korven-classify" "$python_n" 2>/dev/null
mkdir "$work/lib"
cp -R r/korven "$work/korven"
source_dir=$PWD
(cd "$work/korven" && KORVEN_SOURCE_DIR=$source_dir sh ./configure >/dev/null)
R CMD INSTALL -l "$work/lib" "$work/korven" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
echo "== R, every CPU"
R_LIBS=$work/lib Rscript bench/bindings_speed.R "$r_n"
echo "== R, two CPUs"
R_LIBS=$work/lib taskset -c 0,1 Rscript bench/bindings_speed.R "$r_n"
