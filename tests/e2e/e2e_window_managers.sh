#!/usr/bin/env bash
# The windows under a given window manager: each centred with its frame when first shown,
# offering no resizing or maximising (and, where the manager heeds the request, no
# minimising), modal dialogs that do not stay minimised, and windows destroyed by another
# client (xdotool windowclose).
#   e2e_window_managers.sh KORVEN EARTH_ICO WM      (WM: openbox or xfwm4)
KORVEN=$1
EARTH_ICO=$2
E2E_WM=$3
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/korven_windows.sh"
e2e_begin "windows_$E2E_WM"

allowed() { xprop -id "$1" _NET_WM_ALLOWED_ACTIONS 2>/dev/null; }
# no_action ID ACTION...: none of these actions is allowed on the window.
no_action()
{
    local id=$1 a list
    shift
    list=$(allowed "$id")
    for a in "$@"; do
        [[ $list == *"_NET_WM_ACTION_$a"* ]] && { echo "  allowed: $a" >&2; return 1; }
    done
    return 0
}
# openbox ignores an application's wish to have no minimise box ("dont let mwm hints kill any
# buttons" in its source); xfwm4 follows it.
FORBIDDEN="RESIZE MAXIMIZE_HORZ MAXIMIZE_VERT"
[ "$E2E_WM" = openbox ] || FORBIDDEN+=" MINIMIZE"

viewable_and_normal()
{
    xwininfo -id "$1" 2>/dev/null | grep -q IsViewable &&
        xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Normal'
}
# title_bar ID NAME: keeps a picture of the window's frame top for a person to look at.
title_bar()
{
    local x y w h fl fr ft fb
    read -r x y w h <<<"$(e2e_client_geometry "$1")"
    read -r fl fr ft fb <<<"$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
    "$E2E_CONVERT" "$(e2e_shot "$2")" -crop "$((w + fl + fr))x$((ft + 40))+$((x - fl))+$((y - ft))" \
        +repage "$E2E_ARTIFACTS/title-$2.png"
}

dir=$(e2e_workdir_with_icon)
e2e_start_korven "$dir"
main=$(e2e_wait_window '^KORVEN 2\.0$') || { e2e_check "the main window appears" false; e2e_finish; }
e2e_activate "$main"
e2e_check "main window centred with its frame" window_centred "$main"
e2e_check "main window: no $FORBIDDEN" no_action "$main" $FORBIDDEN
title_bar "$main" main
park_mouse

for d in "BitBtn1 Lê valores" "BitBtn2 Legenda" "BitBtn4 Sobre"; do
    read -r button title <<<"$d"
    if e2e_check "$title opens" open_dialog "$button" "$title"; then
        e2e_check "$title centred with its frame" window_centred "$dialog"
        e2e_check "$title: no $FORBIDDEN" no_action "$dialog" $FORBIDDEN
        title_bar "$dialog" "$button"
        xdotool windowminimize "$dialog"
        # It may vanish for a moment; then it is back, shown and active.
        e2e_check "$title does not stay minimised" \
            e2e_poll "$E2E_TIMEOUT" bash -c "xwininfo -id $dialog | grep -q IsViewable && xprop -id $dialog WM_STATE | grep -q 'state: Normal'"
        e2e_check "$title is active again" e2e_poll "$E2E_TIMEOUT" e2e_active_is "$dialog"
        e2e_key alt+F4
        e2e_check "$title closes with Alt+F4" e2e_wait_gone "$dialog"
        e2e_activate "$main"
    fi
done

# A dialog destroyed by another client closes, and the main window takes input again.
if e2e_check "Sobre opens to be destroyed" open_dialog BitBtn4 Sobre; then
    xdotool windowclose "$dialog"
    e2e_check "the destroyed Sobre is gone" e2e_wait_gone "$dialog"
    e2e_activate "$main"
    e2e_check "the main window takes input: Sobre opens again" open_dialog BitBtn4 Sobre &&
        e2e_key Return && e2e_wait_gone "$dialog"
fi

# The main window destroyed by another client ends the program with code 0.
e2e_activate "$main"
xdotool windowclose "$main"
e2e_wait_exit "$E2E_TIMEOUT"
e2e_check "xdotool windowclose on the main window ends the program with code 0" e2e_eq "$E2E_EXIT" 0
e2e_finish
