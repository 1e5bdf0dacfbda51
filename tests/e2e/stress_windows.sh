#!/usr/bin/env bash
# Starts and dialog cycles under load: STARTS starts of the program (each must show its main
# window and end with code 0 on Alt+F4) and CYCLES rounds of opening and closing each dialog
# (the legend dialog, then at once the value entry dialog, then the about box), with two busy
# loops beside them on the same two CPUs. Core files are kept (ulimit -c), and every miss is
# logged with a screenshot and the program's output in e2e-artifacts/stress/.
#   stress_windows.sh KORVEN EARTH_ICO [STARTS] [CYCLES]
# Everything (X server, window manager, program, busy loops) runs on two CPUs, as on a
# two-core machine, unless STRESS_CPUS names others; STRESS_BUSY busy loops (2) load them.
if [ -z "${STRESS_PINNED:-}" ] && command -v taskset >/dev/null; then
    STRESS_PINNED=1 exec taskset -c "${STRESS_CPUS:-0,1}" bash "$0" "$@"
fi
KORVEN=$1
EARTH_ICO=$2
STARTS=${3:-20}
CYCLES=${4:-20}
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/korven_windows.sh"
e2e_begin stress
ulimit -c unlimited 2>/dev/null

BUSY_PIDS=()
for ((b = 0; b < ${STRESS_BUSY:-2}; b++)); do
    bash -c 'while :; do :; done' &
    BUSY_PIDS+=($!)
done
trap 'kill "${BUSY_PIDS[@]}" 2>/dev/null; e2e_cleanup' EXIT

MISSES=0
miss() # miss WHAT DIR: keeps the evidence of one miss
{
    MISSES=$((MISSES + 1))
    local keep=$E2E_ARTIFACTS/miss-$MISSES
    mkdir -p "$keep"
    e2e_log "MISS $MISSES: $1"
    echo "$1" >"$keep/what"
    "$E2E_IMPORT" -window root "$keep/screen.png" 2>/dev/null
    cp "$E2E_TMP/korven.log" "$keep/" 2>/dev/null
    cp "$2"/core* "$keep/" 2>/dev/null
}

dir=$(e2e_workdir_with_icon)
started=0
for ((i = 1; i <= STARTS; i++)); do
    rm -f "$dir"/core*
    e2e_start_korven "$dir"
    main=$(e2e_wait_window '^KORVEN 2\.0$')
    if [ -z "$main" ]; then
        kill -0 "$E2E_APP_PID" 2>/dev/null && kill "$E2E_APP_PID"
        e2e_wait_exit "$E2E_TIMEOUT"
        miss "start $i: no main window (exit $E2E_EXIT)" "$dir"
        continue
    fi
    if ! e2e_activate "$main"; then
        miss "start $i: the main window never became active" "$dir"
    fi
    e2e_key alt+F4
    if ! e2e_wait_exit "$E2E_TIMEOUT"; then
        miss "start $i: Alt+F4 did not end the program" "$dir"
        kill "$E2E_APP_PID" 2>/dev/null
        e2e_wait_exit "$E2E_TIMEOUT"
        continue
    fi
    if [ "$E2E_EXIT" != 0 ]; then
        miss "start $i: exit code $E2E_EXIT" "$dir"
        continue
    fi
    started=$((started + 1))
done
e2e_log "starts: $started of $STARTS clean"

rm -f "$dir"/core*
e2e_start_korven "$dir"
main=$(e2e_wait_window '^KORVEN 2\.0$') || { e2e_check "the main window appears" false; e2e_finish; }
e2e_activate "$main"
park_mouse
cycled=0
for ((i = 1; i <= CYCLES; i++)); do
    ok=1
    for d in "BitBtn2:Legenda:Return" "BitBtn1:Lê valores:Escape" "BitBtn4:Sobre:Return"; do
        IFS=: read -r button title key <<<"$d"
        if ! open_dialog "$button" "$title"; then
            miss "cycle $i: $title did not open" "$dir"
            ok=0
            # Whatever did open is closed, so the next round starts clean.
            [ -n "$dialog" ] && { e2e_key Escape; e2e_key alt+F4; e2e_wait_gone "$dialog"; }
            e2e_activate "$main"
            continue
        fi
        e2e_key "$key"
        if ! e2e_wait_gone "$dialog"; then
            miss "cycle $i: $title did not close on $key" "$dir"
            ok=0
            e2e_key alt+F4
            e2e_wait_gone "$dialog"
        fi
    done
    cycled=$((cycled + ok))
    kill -0 "$E2E_APP_PID" 2>/dev/null || { miss "cycle $i: the program ended" "$dir"; break; }
done
e2e_log "dialog cycles: $cycled of $CYCLES clean"
e2e_check "every start and every dialog cycle went right ($MISSES misses)" e2e_eq "$MISSES" 0
e2e_activate "$main"
e2e_key alt+F4
e2e_wait_exit "$E2E_TIMEOUT"
e2e_check "Alt+F4 ends the program with code 0" e2e_eq "$E2E_EXIT" 0
e2e_finish
