# Shared helpers for the end-to-end scripts: a private X server with a window manager, the real
# korven program started in a scratch directory, xdotool for keys and mouse, screenshots read at
# known pixels. Source it, then call e2e_begin NAME.
#
# Every wait has a deadline; nothing sleeps a fixed time where a condition can be polled.

set -uo pipefail

E2E_CONVERT=/usr/bin/convert # ImageMagick's; another convert may come first on PATH
E2E_IMPORT=/usr/bin/import
E2E_TIMEOUT=${E2E_TIMEOUT:-10}
E2E_SCREEN=${E2E_SCREEN:-1024x768x24} # set before e2e_begin for another screen
E2E_WM=${E2E_WM:-openbox}               # or xfwm4

E2E_NAME=""
E2E_TMP=""
E2E_ARTIFACTS=""
E2E_FAILURES=0
E2E_CHECKS=0
E2E_XVFB_PID=""
E2E_WM_PID=""
E2E_BUS_PID=""
E2E_APP_PID=""

e2e_log() { printf '[%s %3ds] %s\n' "$E2E_NAME" "$SECONDS" "$*"; }

# e2e_poll SECONDS COMMAND...: runs COMMAND every 20 ms until it succeeds or time runs out.
e2e_poll()
{
    local limit_ns=$(($1 * 1000000000))
    shift
    local start
    start=$(date +%s%N)
    until "$@" >/dev/null 2>&1; do
        (($(date +%s%N) - start > limit_ns)) && return 1
        sleep 0.02
    done
}

e2e_begin()
{
    E2E_NAME=$1
    local tool missing=""
    for tool in Xvfb xdpyinfo openbox xprop xwininfo xdotool tesseract iconv "$E2E_CONVERT" "$E2E_IMPORT"; do
        command -v "$tool" >/dev/null || missing+=" $tool"
    done
    # scripts/deps.sh test installs them all
    [ -z "$missing" ] || { e2e_log "missing:$missing"; exit 1; }
    E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/korven-e2e-$E2E_NAME.XXXXXX")
    E2E_ARTIFACTS=${E2E_ARTIFACTS_DIR:-$PWD/e2e-artifacts}/$E2E_NAME
    rm -rf "$E2E_ARTIFACTS"
    mkdir -p "$E2E_ARTIFACTS"
    export XDG_RUNTIME_DIR=$E2E_TMP/runtime
    mkdir -m 700 -p "$XDG_RUNTIME_DIR"
    export HOME=$E2E_TMP/home
    mkdir -p "$HOME"
    unset QT_QPA_PLATFORM
    export LC_ALL=C.UTF-8
    trap e2e_cleanup EXIT
    e2e_start_display
}

e2e_start_display()
{
    # -displayfd: the server picks a free display and writes its number once it listens.
    local fdfile=$E2E_TMP/display
    Xvfb -displayfd 3 -screen 0 "$E2E_SCREEN" -nolisten tcp -noreset 3>"$fdfile" \
        >"$E2E_TMP/xvfb.log" 2>&1 &
    E2E_XVFB_PID=$!
    if ! e2e_poll "$E2E_TIMEOUT" grep -q '[0-9]' "$fdfile"; then
        e2e_log "Xvfb did not start"
        cat "$E2E_TMP/xvfb.log"
        exit 1
    fi
    export DISPLAY=:$(tr -dc '0-9' <"$fdfile")
    e2e_poll "$E2E_TIMEOUT" xdpyinfo || { e2e_log "display $DISPLAY does not answer"; exit 1; }
    # Without a window manager Alt+F4 does nothing and windows never become active.
    case $E2E_WM in
        openbox)
            openbox --sm-disable >"$E2E_TMP/wm.log" 2>&1 &
            E2E_WM_PID=$!
            ;;
        xfwm4)
            # xfwm4 reads its settings through xfconfd, which it starts on a session bus: a
            # private one, whose socket is in the scratch directory.
            dbus-daemon --session --nofork --address="unix:path=$E2E_TMP/bus" \
                >"$E2E_TMP/bus.log" 2>&1 &
            E2E_BUS_PID=$!
            export DBUS_SESSION_BUS_ADDRESS=unix:path=$E2E_TMP/bus NO_AT_BRIDGE=1
            e2e_poll "$E2E_TIMEOUT" test -S "$E2E_TMP/bus" || { e2e_log "no session bus"; exit 1; }
            xfwm4 --compositor=off --sm-client-disable >"$E2E_TMP/wm.log" 2>&1 &
            E2E_WM_PID=$!
            ;;
        *) e2e_log "unknown window manager $E2E_WM"; exit 1 ;;
    esac
    e2e_poll "$E2E_TIMEOUT" e2e_wm_ready || { e2e_log "$E2E_WM did not start"; cat "$E2E_TMP/wm.log"; exit 1; }
    e2e_log "display $DISPLAY ready with $E2E_WM"
}

e2e_wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }

# The pid of the settings daemon xfwm4 had the private bus start, if any.
e2e_xfconfd_pid()
{
    [ -n "$E2E_BUS_PID" ] || return 0
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.xfce.Xfconf 2>/dev/null |
        awk '/uint32/{print $2}'
}

e2e_cleanup()
{
    local pid xfconfd
    xfconfd=$(e2e_xfconfd_pid)
    # The program first, then the window manager and what it started, then the X server.
    for pid in "$E2E_APP_PID" "$E2E_WM_PID" "$xfconfd" "$E2E_BUS_PID" "$E2E_XVFB_PID"; do
        [ -n "$pid" ] || continue
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null
            e2e_poll 3 e2e_not_running "$pid" || kill -9 "$pid" 2>/dev/null
        fi
        wait "$pid" 2>/dev/null
    done
    [ -n "$E2E_TMP" ] && rm -rf "$E2E_TMP"
}

e2e_not_running() { ! kill -0 "$1" 2>/dev/null; }

# e2e_start_korven DIR: starts the program with DIR as working directory.
e2e_start_korven()
{
    local dir=$1
    (cd "$dir" && exec "$KORVEN" >"$E2E_TMP/korven.log" 2>&1) &
    E2E_APP_PID=$!
}

# e2e_wait_exit SECONDS: waits for the program to end and sets E2E_EXIT to its exit code
# (124 on time-out). Not for a command substitution: only this shell can reap the program.
E2E_EXIT=""
e2e_wait_exit()
{
    E2E_EXIT=124
    e2e_poll "$1" e2e_not_running "$E2E_APP_PID" || return 1
    E2E_EXIT=0
    wait "$E2E_APP_PID" || E2E_EXIT=$?
    E2E_APP_PID=""
}

e2e_find_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }

# e2e_wait_window REGEX: prints the id of a visible window whose name matches (case ignored).
e2e_wait_window()
{
    local name=$1 id=""
    local deadline=$((SECONDS + E2E_TIMEOUT))
    while ((SECONDS <= deadline)); do
        id=$(e2e_find_window "$name")
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.02
    done
    return 1
}

e2e_window_gone() { ! xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }

# e2e_wait_gone ID: waits until the window is no longer shown.
e2e_wait_gone() { e2e_poll "$E2E_TIMEOUT" e2e_window_gone "$1"; }

# Client area of a window as "X Y W H" in root coordinates.
e2e_client_geometry()
{
    xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
        /^  Width:/{w=$2} /^  Height:/{h=$2} END{print x, y, w, h}'
}

e2e_active_is() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

# e2e_activate ID: gives the window the focus and waits until it has it.
e2e_activate()
{
    xdotool windowactivate "$1" 2>/dev/null
    e2e_poll "$E2E_TIMEOUT" e2e_active_is "$1"
}

e2e_key() { xdotool key --clearmodifiers "$@"; }
e2e_type() { xdotool type --delay 15 -- "$1"; }

# e2e_pointer_to X Y: moves the pointer (root coordinates) and waits until it is there.
# xdotool's --sync waits for a motion, which never comes when the pointer is there already.
e2e_pointer_to()
{
    local at
    at=$(xdotool getmouselocation 2>/dev/null | sed 's/x:\([0-9]*\) y:\([0-9]*\).*/\1 \2/')
    [ "$at" = "$1 $2" ] || xdotool mousemove --sync "$1" "$2"
}

# e2e_move_client ID X Y and e2e_click_client ID X Y: at client coordinates of window ID.
e2e_move_client()
{
    local g
    read -r -a g <<<"$(e2e_client_geometry "$1")"
    e2e_pointer_to $((g[0] + $2)) $((g[1] + $3))
}

e2e_click_client()
{
    e2e_move_client "$@"
    xdotool click 1
}

# e2e_shot NAME: screenshot of the whole screen; prints the file name. Usually called in a
# command substitution, so the name must be unique without a counter kept in this shell.
e2e_shot()
{
    local file
    file=$(mktemp "$E2E_TMP/shot-XXXXXX")
    mv "$file" "$file-$1.png"
    "$E2E_IMPORT" -window root "$file-$1.png" 2>/dev/null
    echo "$file-$1.png"
}

# e2e_pixel FILE X Y: the pixel's colour as RRGGBB.
e2e_pixel() { "$E2E_CONVERT" "$1" -format "%[hex:p{$2,$3}]" info: 2>/dev/null | cut -c1-6; }

# e2e_crop_differs A B X Y W H: true when the two screenshots differ inside the rectangle.
e2e_crop_differs()
{
    local a=$1 b=$2 geom="$5x$6+$3+$4"
    local n
    n=$(/usr/bin/compare -metric AE <("$E2E_CONVERT" "$a" -crop "$geom" +repage png:-) \
        <("$E2E_CONVERT" "$b" -crop "$geom" +repage png:-) null: 2>&1)
    [ "${n%% *}" != "0" ]
}

# e2e_keep FILE NAME: keeps a screenshot beside the test output (docs, or a failed check).
e2e_keep() { cp "$1" "$E2E_ARTIFACTS/$2.png"; }

# e2e_check DESCRIPTION COMMAND...: one check; on failure the screen is kept as evidence.
e2e_check()
{
    local what=$1
    shift
    E2E_CHECKS=$((E2E_CHECKS + 1))
    if "$@"; then
        e2e_log "ok: $what"
        return 0
    fi
    E2E_FAILURES=$((E2E_FAILURES + 1))
    local shot
    shot=$(e2e_shot failed)
    local keep
    keep=$(printf 'failed-%02d-%s' "$E2E_CHECKS" "$(echo "$what" | tr -c 'A-Za-z0-9' '_' | cut -c1-60)")
    e2e_keep "$shot" "$keep"
    e2e_log "FAILED: $what (screen kept in $E2E_ARTIFACTS/$keep.png)"
    return 1
}

e2e_eq() { [ "$1" = "$2" ] || { echo "  expected '$2', got '$1'" >&2; return 1; }; }

e2e_finish()
{
    if ((E2E_FAILURES > 0)); then
        e2e_log "$E2E_FAILURES of $E2E_CHECKS checks failed"
        [ -s "$E2E_TMP/korven.log" ] && { e2e_log "program output:"; cat "$E2E_TMP/korven.log"; }
        exit 1
    fi
    e2e_log "all $E2E_CHECKS checks passed"
    exit 0
}

# A scratch directory holding a copy of the icon file, as the program needs to start.
e2e_workdir_with_icon()
{
    local dir=$E2E_TMP/${1:-run}
    mkdir -p "$dir"
    cp "$EARTH_ICO" "$dir/EARTH.ICO"
    echo "$dir"
}

e2e_is_tooltip() { xprop -id "$1" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP; }

# e2e_tooltip: prints the id of the tool tip window on the screen, if one is shown.
e2e_tooltip()
{
    local w
    for w in $(xdotool search --onlyvisible --class korven 2>/dev/null); do
        e2e_is_tooltip "$w" && { echo "$w"; return 0; }
    done
    return 1
}

e2e_no_tooltip() { ! e2e_tooltip >/dev/null; }

# e2e_read_window_text ID: the text shown in a small window (a tool tip), read back by OCR.
e2e_read_window_text()
{
    local shot g
    shot=$(e2e_shot text)
    read -r -a g <<<"$(e2e_client_geometry "$1")"
    "$E2E_CONVERT" "$shot" -crop "${g[2]}x${g[3]}+${g[0]}+${g[1]}" +repage -shave 2x2 -colorspace Gray \
        -scale 400% -bordercolor white -border 16 "$E2E_TMP/ocr.png"
    tesseract "$E2E_TMP/ocr.png" - --psm 7 2>/dev/null | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'
}

E2E_TOOLTIP_TEXT=""
e2e_tooltip_reads()
{
    local w
    w=$(e2e_tooltip) || return 1
    E2E_TOOLTIP_TEXT=$(e2e_read_window_text "$w")
    [ "$E2E_TOOLTIP_TEXT" = "$1" ]
}

# e2e_wait_tooltip TEXT: waits until a tool tip shows TEXT (it may fade in, so read again).
e2e_wait_tooltip()
{
    E2E_TOOLTIP_TEXT=""
    e2e_poll "$E2E_TIMEOUT" e2e_tooltip_reads "$1" && return 0
    echo "  tool tip read as '$E2E_TOOLTIP_TEXT'" >&2
    return 1
}
