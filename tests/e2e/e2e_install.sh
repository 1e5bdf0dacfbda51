#!/usr/bin/env bash
# Installing: a build tree of this test's own, installed into a scratch prefix, gives the
# programs, the chart module, the licence of the fonts compiled into them, EARTH.ICO, the globe
# in the hicolor theme, a valid desktop entry that names its icon, valid AppStream metainfo and
# two man pages that render and agree with --help; the entry's command, run in the entry's
# directory, starts KORVEN; without a display the installed korven says what it needs; and the
# documented uninstall removes every file.
# The test's own tree keeps `cmake --install` away from the developer's build/install_manifest.txt.
#   e2e_install.sh SOURCE_DIR MAIN_BUILD_DIR OWN_BUILD_DIR JOBS
SOURCE=$1
MAIN_BUILD=$2
TREE=$3
JOBS=$4
source "$(dirname "$0")/lib.sh"
e2e_begin install

manifest_state() { [ -e "$1" ] && stat -c '%s %Y %i' "$1" && md5sum <"$1" || echo absent; }
main_manifest_before=$(manifest_state "$MAIN_BUILD/install_manifest.txt")

e2e_log "building the install tree $TREE"
e2e_check "the test's own build tree configures and builds" bash -c '
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DKORVEN_TESTS=OFF -DKORVEN_BENCH=OFF \
        >"$2.log" 2>&1 && cmake --build "$2" -j "$3" >>"$2.log" 2>&1 || { tail -30 "$2.log"; exit 1; }
' _ "$SOURCE" "$TREE" "$JOBS" || { e2e_finish; exit 1; }

prefix=$E2E_TMP/prefix
e2e_check "cmake --install succeeds" \
    bash -c 'cmake --install "$1" --prefix "$2" >"$3/install.log" 2>&1' _ "$TREE" "$prefix" "$E2E_TMP"
e2e_check "the main build's install_manifest.txt is untouched" \
    e2e_eq "$(manifest_state "$MAIN_BUILD/install_manifest.txt")" "$main_manifest_before"

app=org.example.korven
desktop=$prefix/share/applications/$app.desktop
metainfo=$prefix/share/metainfo/$app.metainfo.xml
for f in bin/korven bin/korven-classify lib/korven/korven-classify-plot.so share/korven/EARTH.ICO \
    share/applications/$app.desktop share/metainfo/$app.metainfo.xml \
    share/man/man1/korven.1 share/man/man1/korven-classify.1 \
    share/doc/korven/fonts/LICENSE share/doc/korven/fonts/COPYING; do
    e2e_check "installs $f" test -s "$prefix/$f"
done
e2e_check "the programs are executable" test -x "$prefix/bin/korven" -a -x "$prefix/bin/korven-classify"

# The icon theme: the globe at every size, each file exactly its folder's size.
for n in 16 22 24 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${n}x${n}/apps/$app.png
    e2e_check "the hicolor icon at ${n}x${n} is ${n}x${n}" \
        e2e_eq "$(/usr/bin/identify -format '%wx%h' "$icon" 2>/dev/null)" "${n}x${n}"
done

entry() { sed -n "s/^$1=//p" "$desktop"; }
e2e_check "the desktop entry is valid" desktop-file-validate "$desktop"
e2e_check "it is named KORVEN" e2e_eq "$(entry Name)" KORVEN
e2e_check "it starts the installed program" e2e_eq "$(entry Exec)" "$prefix/bin/korven"
e2e_check "it starts in the directory that holds EARTH.ICO" test -s "$(entry Path)/EARTH.ICO"
e2e_check "it names its icon by name, which the hicolor theme holds" \
    e2e_eq "$(entry Icon)" "$app"

e2e_check "the metainfo is valid (appstreamcli validate --strict)" \
    appstreamcli validate --no-net --strict --pedantic "$metainfo"
e2e_check "the installed tree is valid (appstreamcli validate-tree)" \
    appstreamcli validate-tree --no-net "$prefix"
version=$("$prefix/bin/korven-classify" --version)
e2e_check "the metainfo's release is the programs' version" \
    grep -q "<release version=\"${version#KORVEN }\" date=\"[0-9-]*\"" "$metainfo"
e2e_check "the metainfo launches the installed desktop entry" \
    grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$metainfo"
e2e_check "the metainfo shows the README's screenshot" grep -q '<image type="source">[^<]*/main-window.png</image>' "$metainfo"
e2e_check "the screenshot is in the source tree" test -s "$SOURCE/docs/main-window.png"

# Man pages: they render, groff and mandoc have nothing to say, and their footer carries the
# version. man -l reads a file as man(1) would once it is installed.
# Every page installed, the two above and any other command's.
declare -A rendered_pages=()
for file in "$prefix"/share/man/man1/*.1; do
    page=$(basename "$file" .1)
    rendered=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -E ascii -l "$file" 2>"$E2E_TMP/man.err")
    e2e_check "man -l renders $page(1)" test -n "$rendered"
    e2e_check "man -l has nothing to say about $page(1)" e2e_eq "$(cat "$E2E_TMP/man.err")" ""
    e2e_check "$page(1) begins with its NAME" \
        grep -q "^ \+$page \+- " <<<"$(sed -n '/^NAME$/,/^SYNOPSIS$/p' <<<"$rendered")"
    e2e_check "$page(1) is for $version" grep -q "^$version  " <<<"$(tail -n 1 <<<"$rendered")"
    e2e_check "groff -ww finds nothing to warn about in $page(1)" \
        e2e_eq "$(groff -man -Tutf8 -ww -z "$file" 2>&1)" ""
    e2e_check "mandoc -Tlint finds nothing in $page(1)" \
        e2e_eq "$(mandoc -Tlint "$file" 2>&1)" ""
    rendered_pages[$page]=$rendered
done
# The options each command's --help lists, which it prints from its table of options, are
# exactly those its man page describes.
for command in korven-classify korven-map; do
    [ -x "$prefix/bin/$command" ] || continue
    help_options=$("$prefix/bin/$command" --help | grep -E '^ +-' | grep -oE '(^|[ ,])--?[a-z][a-z-]*' |
        tr -d ' ,' | sort -u)
    man_options=$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"${rendered_pages[$command]}" | grep -E '^       -' |
        grep -oE '(^|[ ,])--?[a-z][a-z-]*' | tr -d ' ,' | sort -u)
    e2e_check "$command(1) describes the options of --help, no more, no fewer" \
        e2e_eq "$(echo $man_options)" "$(echo $help_options)"
    e2e_check "$command --help lists options at all" test -n "$help_options"
done

printf 'sand;silt;clay\n40;40;20\n' >"$E2E_TMP/one.csv"
e2e_check "the installed batch command draws a chart (its chart module is found)" \
    "$prefix/bin/korven-classify" -q --plot "$E2E_TMP/one.png" -o "$E2E_TMP/one.out" "$E2E_TMP/one.csv"
e2e_check "the chart is 466 x 374" \
    e2e_eq "$(/usr/bin/identify -format '%wx%h' "$E2E_TMP/one.png" 2>/dev/null)" 466x374

# korven-map reads an ASCII grid through its build on GDAL, installed in lib/korven.
if [ -x "$prefix/bin/korven-map" ]; then
    for part in sand:400 silt:400 clay:200; do
        printf 'ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 10\n%s %s\n%s %s\n' \
            "${part#*:}" "${part#*:}" "${part#*:}" "${part#*:}" >"$E2E_TMP/${part%:*}.asc"
    done
    e2e_check "the installed map command reads other rasters through its GDAL build" \
        "$prefix/bin/korven-map" -q --sand "$E2E_TMP/sand.asc" --silt "$E2E_TMP/silt.asc" \
        --clay "$E2E_TMP/clay.asc" -o "$E2E_TMP/map.tif"
    e2e_check "and writes the map" test -s "$E2E_TMP/map.tif"
fi

# Without a graphical session: a sentence and status 1, not Qt's abort (134).
no_display_status=0
(cd "$(entry Path)" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/korven") \
    >"$E2E_TMP/no-display.out" 2>"$E2E_TMP/no-display.err" || no_display_status=$?
e2e_check "without DISPLAY or WAYLAND_DISPLAY the installed korven ends with status 1" \
    e2e_eq "$no_display_status" 1
e2e_check "and says that it needs a graphical session" e2e_eq "$(cat "$E2E_TMP/no-display.err")" \
    "korven: KORVEN needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set."

# As a desktop menu would start it: the entry's command in the entry's directory.
KORVEN=$(entry Exec)
e2e_start_korven "$(entry Path)"
main=$(e2e_wait_window '^KORVEN 2\.0$')
if e2e_check "started from the menu entry, the main window appears" test -n "$main"; then
    # Desktop shells match windows to their entry by this class (the entry's name is not "korven").
    e2e_check "its window class is the entry's StartupWMClass" e2e_eq \
        "$(xprop -id "$main" WM_CLASS | sed -n 's/.*= "\([^"]*\)", "\([^"]*\)"$/\2/p')" "$(entry StartupWMClass)"
    e2e_activate "$main"
    e2e_key alt+F4
    e2e_wait_exit "$E2E_TIMEOUT"
    e2e_check "and Alt+F4 ends it with code 0" e2e_eq "$E2E_EXIT" 0
fi

# Uninstalling as the README says removes every installed file.
e2e_check "the own tree's manifest lists the man pages" \
    grep -qx "$prefix/share/man/man1/korven.1" "$TREE/install_manifest.txt"
(cd "$TREE" && xargs -d '\n' rm -f -- <install_manifest.txt)
e2e_check "after uninstalling no file is left in the prefix" \
    e2e_eq "$(find "$prefix" ! -type d | head -n 5)" ""
e2e_finish
