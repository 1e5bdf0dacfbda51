#!/usr/bin/env bash
# Installs, from Debian's packages, whatever of the given set is missing.
#   scripts/deps.sh run    what building and running KORVEN needs
#   scripts/deps.sh test   that, plus what the whole test suite needs
set -euo pipefail

run_pkgs=(cmake make g++ pkg-config qt6-base-dev qt6-svg-dev libcups2-dev libxcb1-dev fonts-liberation)
test_pkgs=(libgtest-dev libgmock-dev googletest libbenchmark-dev
           clang libclang-rt-14-dev clang-format
           xvfb openbox xfwm4 xdotool imagemagick x11-utils x11-apps xauth
           cups printer-driver-cups-pdf poppler-utils librsvg2-bin hyperfine
           tesseract-ocr desktop-file-utils appstream man-db mandoc
           libgdal-dev gdal-bin)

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
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
