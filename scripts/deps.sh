#!/usr/bin/env bash
# Installs, from Debian's packages, whatever of the given set is missing.
#   scripts/deps.sh run    what building and running KORVEN needs
#   scripts/deps.sh test   that, plus what the whole test suite needs
set -euo pipefail

run_pkgs=(cmake make g++ pkg-config qt6-base-dev libcups2-dev libxcb1-dev)
# The program draws with the fonts it ships; the tests also draw with both of Debian's
# Liberation packages installed, and hide them, to show that nothing changes.
test_pkgs=(fonts-liberation fonts-liberation2
           libgtest-dev libgmock-dev googletest libbenchmark-dev
           clang libclang-rt-14-dev clang-format
           xvfb openbox xfwm4 xdotool imagemagick x11-utils x11-apps xauth
           cups printer-driver-cups-pdf poppler-utils librsvg2-bin libxml2-utils qpdf hyperfine
           tesseract-ocr desktop-file-utils appstream man-db mandoc
           libgdal-dev gdal-bin libtiff-dev libzstd-dev libdeflate-dev
           postgresql-15 postgresql-15-postgis-3
           python3-numpy python3-gdal
           python3-dev pybind11-dev python3-pytest python3-xarray python3-dask python3-distributed
           python3-rioxarray python3-pandas python3-matplotlib r-base-dev r-cran-rcpp r-cran-testthat)

case "${1:-run}" in
  run) want=("${run_pkgs[@]}") ;;
  test) want=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

# Another package manager (an unattended upgrade, a software centre) may hold apt's or
# dpkg's lock: apt-get then fails at once with status 100. Wait for it, up to a bound.
lock_wait=${KORVEN_APT_LOCK_WAIT:-600}
err=$(mktemp)
trap 'rm -f "$err"' EXIT
apt_get() {
  local waited=0 status
  while :; do
    status=0
    $SUDO apt-get "$@" 2>"$err" || status=$?
    cat "$err" >&2
    if [ "$status" -ne 100 ] || ! grep -qE 'Could not get lock|Unable to acquire|Unable to lock' "$err"; then
      return "$status"
    fi
    if [ "$waited" -ge "$lock_wait" ]; then
      echo "deps.sh: another package manager still holds the lock after ${waited} s; try again when it has finished" >&2
      return "$status"
    fi
    [ "$waited" -eq 0 ] && echo "deps.sh: another package manager holds the lock; waiting for it (up to ${lock_wait} s)" >&2
    sleep 2
    waited=$((waited + 2))
  done
}
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
