#!/usr/bin/env bash
# The legend dialog and the about box: sizes, every way of closing them and what each leaves
# on the chart; then the picture of the main window for the README.
#   e2e_dialogs.sh KORVEN EARTH_ICO
# With KORVEN_UPDATE_DOCS=DIR the README picture is also written to DIR/main-window.png.
KORVEN=$1
EARTH_ICO=$2
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/korven_windows.sh"
e2e_begin dialogs

dir=$(e2e_workdir_with_icon)
e2e_start_korven "$dir"
main=$(e2e_wait_window '^KORVEN 2\.0$') || { e2e_check "the main window appears" false; e2e_finish; }
e2e_activate "$main"
read -r mx my mw mh <<<"$(e2e_client_geometry "$main")"
park_mouse

# Legend: OK by Enter writes the text at (10, 30) of the chart.
if e2e_check "the second toolbar button opens Legenda" open_dialog BitBtn2 Legenda; then
    legend=$dialog
    read -r lx ly lw lh <<<"$(e2e_client_geometry "$legend")"
    e2e_check "legend client area is 348 x 114" e2e_eq "$lw x $lh" "348 x 114"
    e2e_check "legend centred when first shown" window_centred "$legend"
    e2e_type "Perfil A"
    e2e_keep "$(e2e_shot legend-typed)" legend-typed
    e2e_key Return
    e2e_check "Enter closes the legend dialog" e2e_wait_gone "$legend"
    e2e_check "the legend is written at (10, 30)" legend_reads "$(e2e_shot legend-a)" "Perfil A"
fi

# Esc does nothing (there is no Cancel button); Alt+F4 closes and writes nothing now, but the
# text stays in the field and the next marker writes it.
if e2e_check "the legend dialog opens again" open_dialog BitBtn2 Legenda; then
    legend=$dialog
    e2e_type "Horizonte B"
    e2e_key Escape
    e2e_check "Esc leaves the legend dialog open" stays_open "$legend"
    e2e_key alt+F4
    e2e_check "Alt+F4 closes the legend dialog" e2e_wait_gone "$legend"
    e2e_check "Alt+F4 writes nothing" legend_reads "$(e2e_shot legend-alt-f4)" "Perfil A"
    e2e_check "the next sample is plotted" enter_sample 40 40 20
    park_mouse
    e2e_check "the next marker writes the kept legend" legend_reads "$(e2e_shot legend-kept)" "Horizonte B"
fi

# OK by click; a shorter legend leaves the end of the longer one visible.
if e2e_check "the legend dialog opens for a click on OK" open_dialog BitBtn2 Legenda; then
    legend=$dialog
    e2e_type "Perfil C"
    click_control "$legend" "${LEGEND[BitBtn1]}"
    e2e_check "OK by click closes the legend dialog" e2e_wait_gone "$legend"
    park_mouse
    after=$(e2e_shot legend-c)
    # only the new text's box is repainted: the end of "Horizonte B" stays
    e2e_check "the shorter legend leaves the end of the longer one" legend_reads "$after" "Perfil Cte B"
fi

# About box: teal, Esc does nothing, Enter closes at once, OK by click, Alt+F4, and it reopens
# where it was moved.
if e2e_check "the fourth toolbar button opens Sobre" open_dialog BitBtn4 Sobre; then
    about=$dialog
    read -r ax ay aw ah <<<"$(e2e_client_geometry "$about")"
    e2e_check "about box client area is 425 x 301" e2e_eq "$aw x $ah" "425 x 301"
    e2e_check "about box centred when first shown" window_centred "$about"
    shot=$(e2e_shot about)
    e2e_keep "$shot" about
    e2e_check "the about box is teal" e2e_eq "$(e2e_pixel "$shot" $((ax + 3)) $((ay + 3)))" 008080
    e2e_check "the version line at (8, 48) of the panel reads Versão 2.0 Beta" \
        region_reads "$shot" "$about" "$((8 + 8)) $((8 + 48)) 393 16" "Versão 2.0 Beta"
    # the label is sized to its text: nothing of it may be cut off
    e2e_check "its title label reads KORVEN 2.0" \
        region_reads "$shot" "$about" "$((8 + 8)) $((8 + 8)) 393 16" "KORVEN 2.0"
    e2e_key Escape
    e2e_check "Esc leaves the about box open" stays_open "$about"
    e2e_key Return
    e2e_check "Enter closes the about box" e2e_wait_gone "$about"
fi
if e2e_check "the about box opens for a click on OK" open_dialog BitBtn4 Sobre; then
    about=$dialog
    click_control "$about" "${ABOUT[BitBtn1]}"
    e2e_check "OK by click closes the about box" e2e_wait_gone "$about"
fi
if e2e_check "the about box opens to be moved" open_dialog BitBtn4 Sobre; then
    about=$dialog
    xdotool windowmove "$about" 40 50
    e2e_poll "$E2E_TIMEOUT" bash -c '[ "$(xwininfo -id "$1" | awk "/Absolute upper-left X/{print \$4}")" -lt 100 ]' _ "$about"
    read -r moved_x moved_y _ <<<"$(e2e_client_geometry "$about")"
    e2e_key alt+F4
    e2e_check "Alt+F4 closes the about box" e2e_wait_gone "$about"
    if e2e_check "the about box opens again" open_dialog BitBtn4 Sobre; then
        about=$dialog
        e2e_check "it reopens where it was moved" \
            e2e_eq "$(e2e_client_geometry "$about" | cut -d' ' -f1-2)" "$moved_x $moved_y"
        e2e_key Return
        e2e_wait_gone "$about"
    fi
fi

# After a click on OK the next opening has the focus on OK: typing there writes nothing, and
# Enter confirms the emptied field, which writes nothing visible.
if e2e_check "the legend dialog opens after the click" open_dialog BitBtn2 Legenda; then
    e2e_type "Perfil D"
    e2e_key Return
    e2e_check "Enter closes the legend dialog" e2e_wait_gone "$dialog"
    e2e_check "with the focus on OK the typed text went nowhere" \
        legend_reads "$(e2e_shot legend-focus-ok)" "Perfil Cte B"
fi

# The README's picture: a few samples of each marker size under a legend.
if e2e_check "the legend dialog opens for the README picture" open_dialog BitBtn2 Legenda; then
    click_control "$dialog" "${LEGEND[Edit1]}"
    e2e_type "Perfil 1 - Horizonte A"
    e2e_key Return
    e2e_check "the legend dialog closes" e2e_wait_gone "$dialog"
fi
e2e_check "the README legend is written" \
    legend_reads "$(e2e_shot readme-legend)" "Perfil 1 - Horizonte A"
for sample in "RadioButton3 20 30 50" "RadioButton2 60 25 15" "RadioButton2 15 65 20" \
    "RadioButton1 70 10 20" "RadioButton1 33 33 33" "RadioButton3 10 45 45"; do
    read -r size sand silt clay <<<"$sample"
    click_control "$main" "${MAIN[$size]}"
    e2e_check "sample $sand, $silt, $clay is plotted" enter_sample "$sand" "$silt" "$clay"
done
park_mouse
e2e_check "the last sample's panel" panel_reads "$(e2e_shot last)" "Argila Siltosa"
readme=$E2E_TMP/main-window.png
/usr/bin/import -window "$main" "$readme"
e2e_check "the README picture is the 466 x 444 client area" \
    e2e_eq "$(/usr/bin/identify -format '%wx%h' "$readme")" 466x444
e2e_keep "$readme" main-window
[ -n "${KORVEN_UPDATE_DOCS:-}" ] && cp "$readme" "$KORVEN_UPDATE_DOCS/main-window.png"

e2e_activate "$main"
e2e_key alt+F4
e2e_wait_exit "$E2E_TIMEOUT"
e2e_check "Alt+F4 ends the program with code 0" e2e_eq "$E2E_EXIT" 0
e2e_finish
