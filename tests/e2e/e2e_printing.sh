#!/usr/bin/env bash
# Printing from the running program: a first print while the scheduler hangs, then a legend
# and two samples and the print button, on the default cups-pdf queue of the private scheduler
# that CUPS_SERVER names. The page's picture must be the chart as the screen shows it; the
# page is kept as a PNG.
#   e2e_printing.sh KORVEN EARTH_ICO
KORVEN=$1
EARTH_ICO=$2
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/korven_windows.sh"
e2e_begin printing

IMAGE_TOP=70 # the chart image's top in the main window's client area
[ -S "${CUPS_SERVER:-}" ] || { e2e_log "CUPS_SERVER must name the private scheduler's socket"; exit 1; }
cups_dir=$(dirname "$CUPS_SERVER")
unset PRINTER LPDEST
# The queues' PPDs are read in place, as a local scheduler's are (scripts/cups-test.sh).
export CUPS_SERVERROOT=$cups_dir/etc
# cups-pdf writes where its "Out" setting says, ${HOME} being the job owner's home from
# the password database (not this script's $HOME).
owner_home=$(getent passwd "$(id -un)" | cut -d: -f6)
pdf_out=$(sed -n 's/^Out[[:space:]]\+//p' /etc/cups/cups-pdf.conf 2>/dev/null | tail -n 1)
pdf_dir=${pdf_out:-'${HOME}/PDF'}
pdf_dir=${pdf_dir//'${HOME}'/$owner_home}
logged() { if [ -f "$cups_dir/log/page_log" ]; then wc -l <"$cups_dir/log/page_log"; else echo 0; fi; }
logged_before=$(logged)

queue_idle() { [ -z "$(lpstat -W not-completed -o)" ]; }
jobs_logged() { [ "$(logged)" -ge "$1" ]; }

dir=$(e2e_workdir_with_icon)
e2e_start_korven "$dir"
main=$(e2e_wait_window '^KORVEN 2\.0$') || { e2e_check "the main window appears" false; e2e_finish; }
e2e_activate "$main"
read -r mx my mw mh <<<"$(e2e_client_geometry "$main")"

# A scheduler that hangs (stopped with SIGSTOP) at the first print of the run, while the
# printer is looked for: the window goes on, the about box opens within a second, a second
# print click says "Printing in progress", and at the selection's 10 s limit the user is told.
# Nothing was selected, so the prints further down look again.
cupsd_pid=$(cat "$cups_dir/cupsd.pid")
trap 'kill -CONT "$cupsd_pid" 2>/dev/null; e2e_cleanup' EXIT
window_shown() { [ -n "$(e2e_find_window "$1")" ]; }
# box_reads SHOT BOX TEXT: the error box's message, which runs from its icon to the right edge.
box_reads()
{
    local g
    read -r -a g <<<"$(e2e_client_geometry "$2")"
    region_reads "$1" "$2" "40 10 $((g[2] - 50)) 30" "$3"
}
close_box() { e2e_activate "$1"; e2e_key Return; e2e_wait_gone "$1"; }

kill -STOP "$cupsd_pid"
e2e_click_client "$main" 88 24 # Imprimir
e2e_click_client "$main" 120 24 # Sobre
if e2e_check "while the printer is looked for, the about box opens within a second" \
    e2e_poll 1 window_shown '^Sobre$'; then
    about=$(e2e_find_window '^Sobre$')
    e2e_poll "$E2E_TIMEOUT" e2e_active_is "$about"
    e2e_keep "$(e2e_shot about-while-selecting)" about-while-the-printer-is-looked-for
    e2e_key Return
    e2e_check "and closes" e2e_wait_gone "$about"
fi
e2e_activate "$main"
e2e_click_client "$main" 88 24
box=$(e2e_wait_window '^korven$')
if e2e_check "a second print click while the printer is looked for shows an error box" \
    test -n "$box"; then
    e2e_check "it says Printing in progress" \
        box_reads "$(e2e_shot selecting-in-progress)" "$box" "Printing in progress."
    close_box "$box"
fi
box=$(E2E_TIMEOUT=15 e2e_wait_window '^korven$')
if e2e_check "when no printer answers, an error box says so" test -n "$box"; then
    shot=$(e2e_shot not-answered)
    e2e_keep "$shot" printing-system-did-not-answer
    e2e_check "it says The printing system did not answer" \
        box_reads "$shot" "$box" "The printing system did not answer."
    close_box "$box"
fi
kill -CONT "$cupsd_pid"
e2e_activate "$main"

enter_sample() { # enter_sample SAND SILT CLAY
    e2e_click_client "$main" 24 24
    local entry
    entry=$(e2e_wait_window '^Lê valores$') || return 1
    e2e_poll "$E2E_TIMEOUT" e2e_active_is "$entry"
    e2e_type "$1"; e2e_key Tab; e2e_type "$2"; e2e_key Tab; e2e_type "$3"
    e2e_key Return
    e2e_wait_gone "$entry"
    e2e_activate "$main"
}

e2e_click_client "$main" 56 24
legend=$(e2e_wait_window '^Legenda$')
if e2e_check "the second toolbar button opens Legenda" test -n "$legend"; then
    e2e_poll "$E2E_TIMEOUT" e2e_active_is "$legend"
    e2e_type "Amostras do campo"
    e2e_key Return
    e2e_check "Enter closes the legend dialog" e2e_wait_gone "$legend"
    e2e_activate "$main"
fi
e2e_check "a first sample is entered" enter_sample 40 40 20
e2e_click_client "$main" 100 56 # RadioButton3: the largest marker
e2e_check "a second sample is entered" enter_sample 10 30 60

chart=$E2E_TMP/chart-on-screen.png
"$E2E_CONVERT" "$(e2e_shot before-print)" -crop "466x374+$mx+$((my + IMAGE_TOP))" +repage "$chart"

e2e_click_client "$main" 88 24
e2e_check "the job is logged" e2e_poll 30 jobs_logged $((logged_before + 1))
e2e_check "the queue has finished" e2e_poll 30 queue_idle
read -r job total pages name < <(tail -n 1 "$cups_dir/log/page_log")
e2e_check "one job of one page" e2e_eq "$total $pages" "total 1"
e2e_check "with an empty document name" e2e_eq "$name" "[]"
pdf=$(ls "$pdf_dir"/*-job_"$job".pdf 2>/dev/null | head -n 1)
if e2e_check "cups-pdf wrote the page" test -s "$pdf"; then
    mv "$pdf" "$E2E_TMP/page.pdf"
    pdfimages -png "$E2E_TMP/page.pdf" "$E2E_TMP/picture"
    e2e_check "the page holds one picture" e2e_eq "$(ls "$E2E_TMP"/picture-*.png | wc -l)" 1
    diff_pixels=$(/usr/bin/compare -metric AE "$E2E_TMP/picture-000.png" "$chart" null: 2>&1)
    e2e_check "the picture is the chart on the screen, pixel for pixel" e2e_eq "${diff_pixels%% *}" 0
    pdftoppm -png -r 50 -singlefile "$E2E_TMP/page.pdf" "$E2E_ARTIFACTS/printed-page"
fi
e2e_check "no error box: the main window is still the active one" e2e_active_is "$main"

# A scheduler that hangs while the page goes to it (stopped with SIGSTOP): the window goes on,
# the about box opens meanwhile, a second print click says "Printing in progress", and once
# the scheduler goes on again the first page arrives.
logged_before=$(logged)
kill -STOP "$cupsd_pid"
e2e_click_client "$main" 88 24
e2e_click_client "$main" 120 24 # Sobre
about=$(e2e_wait_window '^Sobre$')
if e2e_check "while the scheduler hangs, the about box opens" test -n "$about"; then
    e2e_poll "$E2E_TIMEOUT" e2e_active_is "$about"
    e2e_key Return
    e2e_check "and closes" e2e_wait_gone "$about"
fi
e2e_activate "$main"
e2e_click_client "$main" 88 24
box=$(e2e_wait_window '^korven$')
if e2e_check "a second print click shows an error box" test -n "$box"; then
    e2e_check "it says Printing in progress" \
        box_reads "$(e2e_shot in-progress)" "$box" "Printing in progress."
    e2e_keep "$(e2e_shot in-progress)" printing-in-progress
    close_box "$box"
fi
kill -CONT "$cupsd_pid"
e2e_check "once the scheduler goes on, the first page is printed" \
    e2e_poll 30 jobs_logged $((logged_before + 1))
e2e_check "the queue has finished" e2e_poll 30 queue_idle
read -r job _ <<<"$(tail -n 1 "$cups_dir/log/page_log")"
rm -f "$pdf_dir"/*-job_"$job".pdf
e2e_check "no other box came" test -z "$(e2e_find_window '^korven$')"

e2e_activate "$main"
e2e_key alt+F4
e2e_wait_exit "$E2E_TIMEOUT"
e2e_check "Alt+F4 ends the program with code 0" e2e_eq "$E2E_EXIT" 0
e2e_finish
