#!/usr/bin/env bash
# Start-up: the three ways the icon file stops the program, and a clean start and exit.
#   e2e_startup.sh KORVEN EARTH_ICO
KORVEN=$1
EARTH_ICO=$2
source "$(dirname "$0")/lib.sh"
e2e_begin startup

# start_fails LABEL DIR: the "Application Error" box shows, no main window, Enter ends with 1.
start_fails()
{
    local label=$1 dir=$2 box
    e2e_start_korven "$dir"
    box=$(e2e_wait_window '^Application Error$')
    e2e_check "$label: the Application Error box appears" test -n "$box" || return
    e2e_check "$label: no main window" test -z "$(e2e_find_window '^KORVEN 2\.0$')"
    e2e_keep "$(e2e_shot "$label")" "$label"
    e2e_activate "$box"
    e2e_key Return
    e2e_wait_exit "$E2E_TIMEOUT"
    e2e_check "$label: exit code 1 after Enter" e2e_eq "$E2E_EXIT" 1
}

empty=$E2E_TMP/no-icon
mkdir -p "$empty"
# Beside the program is not where it looks: only the working directory counts.
start_fails no-icon-file "$empty"

short=$E2E_TMP/short
mkdir -p "$short"
printf '\0\0\1\0\1' >"$short/EARTH.ICO"
start_fails five-byte-icon "$short"

cursor=$E2E_TMP/cursor
mkdir -p "$cursor"
# A cursor file: the header's type word is 2.
{ printf '\0\0\2\0\1\0'; head -c 760 "$EARTH_ICO" | tail -c +7; } >"$cursor/EARTH.ICO"
start_fails cursor-file "$cursor"

# A FIFO named EARTH.ICO: no writer will ever come, so opening it like a file would hang the
# start-up; it fails like a file that cannot be opened.
fifo=$E2E_TMP/fifo
mkdir -p "$fifo"
mkfifo "$fifo/EARTH.ICO"
start_fails fifo-icon "$fifo"
if [ -n "$E2E_APP_PID" ]; then # still hanging: end it here, the checks above have failed
    kill "$E2E_APP_PID" 2>/dev/null
    e2e_wait_exit "$E2E_TIMEOUT"
fi

dir=$(e2e_workdir_with_icon)
e2e_start_korven "$dir"
main=$(e2e_wait_window '^KORVEN 2\.0$')
if e2e_check "with EARTH.ICO the main window appears" test -n "$main"; then
    e2e_activate "$main"
    e2e_key alt+F4
    e2e_wait_exit "$E2E_TIMEOUT"
    e2e_check "Alt+F4 ends the program with code 0" e2e_eq "$E2E_EXIT" 0
fi
e2e_finish
