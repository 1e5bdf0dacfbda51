#!/usr/bin/env bash
# Installing: `cmake --install` into a scratch prefix gives the programs, the icon files, a
# valid desktop entry and the man page; the entry's command, run in the entry's directory,
# starts KORVEN.
#   e2e_install.sh BUILD_DIR
BUILD=$1
source "$(dirname "$0")/lib.sh"
e2e_begin install

prefix=$E2E_TMP/prefix
e2e_check "cmake --install succeeds" \
    bash -c 'cmake --install "$1" --prefix "$2" >"$3/install.log" 2>&1' _ "$BUILD" "$prefix" "$E2E_TMP"
for f in bin/korven bin/korven-classify share/korven/EARTH.ICO share/korven/korven.png \
    share/applications/korven.desktop; do
    e2e_check "installs $f" test -s "$prefix/$f"
done
e2e_check "the programs are executable" test -x "$prefix/bin/korven" -a -x "$prefix/bin/korven-classify"
if command -v help2man >/dev/null; then
    e2e_check "the man page names the command" grep -q 'korven-classify' "$prefix/share/man/man1/korven-classify.1"
fi
printf 'sand;silt;clay\n40;40;20\n' >"$E2E_TMP/one.csv"
e2e_check "the installed batch command draws a chart (its chart module is found)" \
    "$prefix/bin/korven-classify" -q --plot "$E2E_TMP/one.png" -o "$E2E_TMP/one.out" "$E2E_TMP/one.csv"
e2e_check "the chart is 466 x 374" \
    e2e_eq "$(/usr/bin/identify -format '%wx%h' "$E2E_TMP/one.png" 2>/dev/null)" 466x374

desktop=$prefix/share/applications/korven.desktop
entry() { sed -n "s/^$1=//p" "$desktop"; }
e2e_check "the desktop entry is valid" desktop-file-validate "$desktop"
e2e_check "it is named KORVEN" e2e_eq "$(entry Name)" KORVEN
e2e_check "it starts the installed program" e2e_eq "$(entry Exec)" "$prefix/bin/korven"
e2e_check "it starts in the directory that holds EARTH.ICO" test -s "$(entry Path)/EARTH.ICO"
e2e_check "its icon is a 32 x 32 picture" \
    e2e_eq "$(/usr/bin/identify -format '%wx%h' "$(entry Icon)")" 32x32

# As a desktop menu would start it: the entry's command in the entry's directory.
KORVEN=$(entry Exec)
e2e_start_korven "$(entry Path)"
main=$(e2e_wait_window '^KORVEN 2\.0$')
if e2e_check "started from the menu entry, the main window appears" test -n "$main"; then
    e2e_activate "$main"
    e2e_key alt+F4
    e2e_wait_exit "$E2E_TIMEOUT"
    e2e_check "and Alt+F4 ends it with code 0" e2e_eq "$E2E_EXIT" 0
fi
e2e_finish
