#!/usr/bin/env bash
# The program on a screen of 144 dots per inch (X resource Xft.dpi), a scale of 1.5: the
# window is enlarged by a whole number, 2, so every line of the chart stays even.
#   e2e_high_dpi.sh KORVEN EARTH_ICO GOLDEN_CHART
KORVEN=$1
EARTH_ICO=$2
GOLDEN=$3
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/korven_windows.sh"
E2E_SCREEN=1600x1200x24 # the doubled window fits
e2e_begin high_dpi
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	144"

dir=$(e2e_workdir_with_icon)
e2e_start_korven "$dir"
main=$(e2e_wait_window '^KORVEN 2\.0$') || { e2e_check "the main window appears" false; e2e_finish; }
e2e_activate "$main"
read -r mx my mw mh <<<"$(e2e_client_geometry "$main")"
e2e_check "the client area is twice 466 x 444" e2e_eq "$mw x $mh" "932 x 888"
# One pixel of the scaled screen is two of the screen, so the odd pixels of the frame round.
e2e_check "centred with its frame, to a scaled pixel" window_centred "$main" 3
e2e_pointer_to 5 5 # off the window: no hint, no hover
shot=$(e2e_shot high-dpi)
e2e_keep "$shot" main-window-144dpi
chart=$E2E_TMP/chart.png
"$E2E_CONVERT" "$shot" -crop "932x748+$mx+$((my + 140))" +repage "$chart"
# Every 2 x 2 block of the enlarged chart is one colour: halved and doubled again by point
# sampling, it is unchanged.
"$E2E_CONVERT" "$chart" -sample 50% -sample 200% "$E2E_TMP/resampled.png"
blocks=$(/usr/bin/compare -metric AE "$chart" "$E2E_TMP/resampled.png" null: 2>&1)
e2e_check "every pixel of the chart is a 2 x 2 block" e2e_eq "${blocks%% *}" 0
# ... and the halved picture is the chart as drawn at start-up.
"$E2E_CONVERT" "$chart" -sample 50% "$E2E_TMP/halved.png"
e2e_keep "$E2E_TMP/halved.png" chart-halved
golden=$(/usr/bin/compare -metric AE "$E2E_TMP/halved.png" "$GOLDEN" null: 2>&1)
e2e_check "the halved chart is the start-up chart pixel for pixel" e2e_eq "${golden%% *}" 0

e2e_key alt+F4
e2e_wait_exit "$E2E_TIMEOUT"
e2e_check "Alt+F4 ends the program with code 0" e2e_eq "$E2E_EXIT" 0
e2e_finish
