#!/usr/bin/env bash
# The main window and the value entry dialog as a person uses them: sizes and window functions,
# the hints, the Tab order, the road of one sample, every way of closing the dialog and what
# each leaves behind, and the conversion error box.
#   e2e_main_window.sh KORVEN EARTH_ICO
KORVEN=$1
EARTH_ICO=$2
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/korven_windows.sh"
e2e_begin main_window

dir=$(e2e_workdir_with_icon)
e2e_start_korven "$dir"
main=$(e2e_wait_window '^KORVEN 2\.0$') || { e2e_check "the main window appears" false; e2e_finish; }
e2e_activate "$main"
read -r mx my mw mh <<<"$(e2e_client_geometry "$main")"
e2e_check "main window client area is 466 x 444" e2e_eq "$mw x $mh" "466 x 444"
e2e_check "main window centred on the screen" window_centred "$main"
# Fixed size, and the window asks for no minimise or maximise function.
motif=$(xprop -id "$main" _MOTIF_WM_HINTS | sed 's/.*= //')
e2e_check "no minimise or maximise function (motif hints $motif)" \
    bash -c '(( ($(echo "$1" | cut -d, -f2) & 0x18) == 0 ))' _ "$motif"
e2e_check "not resizable" bash -c '! xprop -id "$1" _NET_WM_ALLOWED_ACTIONS | grep -q -e RESIZE -e MAXIMIZE' _ "$main"
park_mouse
start=$(e2e_shot main-start)
e2e_keep "$start" main-start
e2e_check "the result panel is empty at start" panel_blank "$start"
e2e_check "the chart image is white away from the drawing" e2e_eq "$(image_pixel "$start" 455 40)" FFFFFF

# Hints, shown whatever the window's own hint setting.
for hint in "BitBtn1 Calcular" "BitBtn2 Legenda" "BitBtn3 Imprimir" "BitBtn4 Sobre" \
    "RadioButton1 Tamanho do Marcador" "RadioButton2 Tamanho do Marcador" \
    "RadioButton3 Tamanho do Marcador"; do
    control=${hint%% *}
    read -r -a r <<<"${MAIN[$control]}"
    e2e_move_client "$main" $((r[0] + r[2] / 2)) $((r[1] + r[3] / 2))
    e2e_check "resting on $control shows the hint \"${hint#* }\"" e2e_wait_tooltip "${hint#* }"
    park_mouse
    e2e_poll "$E2E_TIMEOUT" e2e_no_tooltip
done

# Tab order: the four buttons, then only the checked radio button. The control that gains the
# focus is the one whose picture changes in two successive Tab steps.
CONTROLS="BitBtn1 BitBtn2 BitBtn3 BitBtn4 RadioButton1 RadioButton2 RadioButton3"
changed_controls()
{
    local c inner rect changed="" g n
    read -r -a g <<<"$(root_rect "$main" "0 0 466 70")"
    "$E2E_CONVERT" "$1" -crop "${g[2]}x${g[3]}+${g[0]}+${g[1]}" +repage "$E2E_TMP/strip-a.png"
    "$E2E_CONVERT" "$2" -crop "${g[2]}x${g[3]}+${g[0]}+${g[1]}" +repage "$E2E_TMP/strip-b.png"
    for c in $CONTROLS; do
        read -r -a inner <<<"${MAIN[$c]}"
        # one pixel in: neighbouring buttons share their edge column
        rect="$((inner[2] - 2))x$((inner[3] - 2))+$((inner[0] + 1))+$((inner[1] + 1))"
        n=$("$E2E_CONVERT" \( "$E2E_TMP/strip-a.png" -crop "$rect" +repage \) \
            \( "$E2E_TMP/strip-b.png" -crop "$rect" +repage \) \
            -metric AE -compare -format '%[distortion]' info: 2>/dev/null)
        [ "$n" != "0" ] && changed+="$c "
    done
    echo "$changed"
}
TAB_PREV=""
TAB_CHANGED=""
TAB_WANT="2"
focus_moved()
{
    local cur
    cur=$(e2e_shot tab)
    TAB_CHANGED=$(changed_controls "$TAB_PREV" "$cur")
    [[ " $TAB_WANT " == *" $(echo $TAB_CHANGED | wc -w) "* ]] && TAB_PREV=$cur
}
# Prints the control that gains the focus at each of six Tab presses: the one whose picture
# changes both at that press (focus frame drawn) and at the next (frame removed). The first
# press may change one picture only, as no focus frame is drawn before the keyboard is used.
focus_sequence()
{
    local seq="" n c sets=()
    TAB_PREV=$(e2e_shot tab)
    for n in 1 2 3 4 5 6 7; do
        TAB_WANT=$( ((n == 1)) && echo "1 2" || echo 2)
        e2e_key Tab
        e2e_poll 3 focus_moved || { echo "$seq/step $n changed: $TAB_CHANGED"; return; }
        sets+=("$TAB_CHANGED")
    done
    for n in 0 1 2 3 4 5; do
        for c in ${sets[n]}; do
            [[ " ${sets[n + 1]} " == *" $c "* ]] && seq+="$c "
        done
    done
    echo "$seq" | sed 's/ $//'
}
park_mouse
e2e_activate "$main"
seq=$(focus_sequence)
# The focus starts on the first button, so six Tabs reach these.
e2e_check "Tab moves through the four buttons, then to \" 1\" only" \
    e2e_eq "$seq" "BitBtn2 BitBtn3 BitBtn4 RadioButton1 BitBtn1 BitBtn2"

# A sample that does not add up: its message in the panel and its marker at (240, 220).
before=$(e2e_shot before-sum-90)
if e2e_check "the first toolbar button opens Lê valores" open_entry; then
    read -r ex ey ew eh <<<"$(e2e_client_geometry "$entry")"
    e2e_check "value entry client area is 234 x 151" e2e_eq "$ew x $eh" "234 x 151"
    e2e_check "value entry centred when first shown" window_centred "$entry"
    e2e_keep "$(e2e_shot entry-open)" entry-open
    # The focus starts in the sand field: "7" lands there and nowhere else. Two Tabs later
    # the first two fields show no caret, so their pictures can be compared.
    e2e_type 7; e2e_key Tab Tab
    e2e_check "the focus starts in the sand field" \
        until_differs "$entry" "${ENTRY[Memo1]}" "${ENTRY[Memo2]}"
    typed7=$(stable_shot "$entry" "${ENTRY[Memo1]}")
    e2e_key shift+Tab shift+Tab
    e2e_type 30; e2e_key Tab; e2e_type 30; e2e_key Tab; e2e_type 30
    e2e_keep "$(e2e_shot entry-typed)" entry-typed
    e2e_key Return
    e2e_check "Enter closes the dialog" e2e_wait_gone "$entry"
    park_mouse
    after=$(e2e_shot after-sum-90)
    e2e_keep "$after" after-sum-90
    e2e_check "the panel shows the sum message" panel_reads "$after" "$SUM_MESSAGE"
    e2e_check "30, 30, 30 is marked with a cross of half-size 2 at (240, 220)" cross_at "$after" 240 220 2
fi

# Cancel by click: nothing is written; the next opening has empty fields and the focus in the
# sand field.
if e2e_check "the dialog opens again" open_entry; then
    e2e_type 12; e2e_key Tab; e2e_type 34; e2e_key Tab; e2e_type 56
    before_cancel=$(e2e_shot before-cancel)
    click_control "$entry" "${ENTRY[BitBtn2]}"
    e2e_check "Cancel by click closes the dialog" e2e_wait_gone "$entry"
    park_mouse
    after_cancel=$(e2e_shot after-cancel)
    e2e_check "Cancel writes nothing in the panel" \
        same_picture "$before_cancel" "$main" "${MAIN[Panel1]}" "$after_cancel" "${MAIN[Panel1]}"
fi
if e2e_check "the dialog opens after Cancel" open_entry; then
    e2e_type 7; e2e_key Tab Tab
    e2e_check "sand field emptied, focus in it at the next opening" \
        until_same "$entry" "${ENTRY[Memo1]}" "$typed7" "${ENTRY[Memo1]}"
    e2e_check "silt field emptied at the next opening" \
        until_same "$entry" "${ENTRY[Memo2]}" "$typed7" "${ENTRY[Memo2]}"
    e2e_key Tab
    e2e_check "clay field emptied at the next opening" \
        until_same "$entry" "${ENTRY[Memo3]}" "$typed7" "${ENTRY[Memo2]}"
    e2e_key Escape
    e2e_check "Esc closes the dialog" e2e_wait_gone "$entry"
fi
if e2e_check "the dialog opens after Esc" open_entry; then
    e2e_key alt+F4
    e2e_check "Alt+F4 closes the dialog" e2e_wait_gone "$entry"
fi

# OK by click, with a sample that adds up.
if e2e_check "the dialog opens for a click on OK" open_entry; then
    e2e_type 20; e2e_key Tab; e2e_type 20; e2e_key Tab; e2e_type 60
    click_control "$entry" "${ENTRY[BitBtn1]}"
    e2e_check "OK by click closes the dialog" e2e_wait_gone "$entry"
    park_mouse
    e2e_check "20, 20, 60 is on the border Argila/Muito Argilosa" \
        panel_reads "$(e2e_shot argila)" "Argila/Muito Argilosa"
fi

# The road of one sample with " 5" checked: Franca, a cross of half-size 5 centred at (240, 289).
click_control "$main" "${MAIN[RadioButton2]}"
if e2e_check "the dialog opens for 40, 40, 20" open_entry; then
    e2e_type 40; e2e_key Tab; e2e_type 40; e2e_key Tab; e2e_type 20; e2e_key Return
    e2e_check "Enter closes the dialog" e2e_wait_gone "$entry"
    park_mouse
    road=$(e2e_shot road-of-one-sample)
    e2e_keep "$road" road-of-one-sample
    e2e_check "40, 40, 20 is Franca" panel_reads "$road" "Franca"
    e2e_check "a cross of half-size 5 is centred at (240, 289)" cross_at "$road" 240 289 5
    # The focus went back to the first button; now " 5" is the radio button Tab reaches.
    e2e_activate "$main"
    e2e_check "with \" 5\" checked, Tab reaches \" 5\" only" \
        e2e_eq "$(focus_sequence)" "BitBtn2 BitBtn3 BitBtn4 RadioButton2 BitBtn1 BitBtn2"
fi

# The arrow keys move among the radio buttons and check the one they reach: from " 5", Right
# checks " 10", and the next marker is a cross of half-size 10 (30, 30, 30 is at (240, 220)).
click_control "$main" "${MAIN[RadioButton2]}"
e2e_key Right
if e2e_check "a sample after Right on \" 5\"" enter_sample 30 30 30; then
    park_mouse
    e2e_check "Right checked \" 10\": the cross has half-size 10" \
        cross_at "$(e2e_shot arrow-right)" 240 220 10
fi
e2e_activate "$main"
e2e_check "with \" 10\" checked by the arrow key, Tab reaches \" 10\" only" \
    e2e_eq "$(focus_sequence)" "BitBtn2 BitBtn3 BitBtn4 RadioButton3 BitBtn1 BitBtn2"

# The dialog reopens where the user left it.
if e2e_check "the dialog opens to be moved" open_entry; then
    xdotool windowmove "$entry" 60 80
    e2e_poll "$E2E_TIMEOUT" bash -c '[ "$(xwininfo -id "$1" | awk "/Absolute upper-left X/{print \$4}")" -lt 100 ]' _ "$entry"
    moved=$(e2e_client_geometry "$entry" | cut -d' ' -f1-2)
    e2e_key Escape
    e2e_wait_gone "$entry"
    if e2e_check "the moved dialog opens again" open_entry; then
        e2e_check "it reopens where it was moved" e2e_eq "$(e2e_client_geometry "$entry" | cut -d' ' -f1-2)" "$moved"
        e2e_key Escape
        e2e_wait_gone "$entry"
    fi
fi

# A text that is not a whole number: the error box, captioned with the program's name, and
# the dialog closes after it.
if e2e_check "the dialog opens for 12a" open_entry; then
    e2e_type 12a; e2e_key Tab; e2e_type 1; e2e_key Tab; e2e_type 1; e2e_key Return
    box=$(e2e_wait_window '^korven$')
    if e2e_check "a box captioned korven appears" test -n "$box"; then
        e2e_check "the box is no tool tip" bash -c '! xprop -id "$1" _NET_WM_WINDOW_TYPE | grep -q TOOLTIP' _ "$box"
        # the handler is still running: its dialog closes only after the box
        e2e_check "the dialog stays on screen behind the error box" test -n "$(e2e_find_window '^Lê valores$')"
        e2e_keep "$(e2e_shot conversion-error)" conversion-error
        e2e_activate "$box"
        e2e_key Return
        e2e_check "the box closes on Enter" e2e_wait_gone "$box"
        e2e_check "the dialog closes after the error box" e2e_wait_gone "$entry"
    fi
fi

# A 300-digit value: the error box wraps its text and breaks the number, and lies on the
# screen, frame and all.
box_on_screen()
{
    local x y w h fl fr ft fb
    read -r x y w h <<<"$(e2e_client_geometry "$1")"
    read -r fl fr ft fb <<<"$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
    ((x - fl >= 0 && y - ft >= 0 && x + w + fr <= 1024 && y + h + fb <= 768 && w <= 600)) ||
        { echo "  box at $x,$y size ${w}x$h" >&2; return 1; }
}
if e2e_check "the dialog opens for a 300-digit value" open_entry; then
    xdotool type --delay 2 -- "$(printf '7%.0s' $(seq 300))"
    e2e_key Tab; e2e_type 1; e2e_key Tab; e2e_type 1; e2e_key Return
    box=$(e2e_wait_window '^korven$')
    if e2e_check "a box appears for the 300-digit value" test -n "$box"; then
        e2e_check "the box lies on the screen, no wider than 600" box_on_screen "$box"
        e2e_keep "$(e2e_shot long-value-error)" long-value-error
        e2e_activate "$box"
        e2e_key Return
        e2e_check "the box closes on Enter" e2e_wait_gone "$box"
        e2e_wait_gone "$entry"
    fi
fi

e2e_activate "$main"
e2e_key alt+F4
e2e_wait_exit "$E2E_TIMEOUT"
e2e_check "Alt+F4 ends the program with code 0" e2e_eq "$E2E_EXIT" 0
e2e_finish
