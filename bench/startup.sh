#!/usr/bin/env bash
# Start-up time and memory of the real program: from starting `korven` under Xvfb and openbox
# to its main window being mapped, and its peak resident memory (VmHWM) once the window is up.
#   bench/startup.sh [KORVEN] [RUNS]      defaults: build/shell/korven, 15 runs
# Targets: median start-up <= 0.25 s, peak RSS <= 60 MB.
root=$(cd "$(dirname "$0")/.." && pwd)
KORVEN=$(realpath "${1:-$root/build/shell/korven}")
RUNS=${2:-15}
EARTH_ICO=$root/resources/EARTH.ICO
[ -x "$KORVEN" ] || { echo "no program at $KORVEN; build first" >&2; exit 2; }
source "$root/tests/e2e/lib.sh"
E2E_ARTIFACTS_DIR=$(mktemp -d)
e2e_begin startup-bench
dir=$(e2e_workdir_with_icon)

mapped() { [ -n "$(xdotool search --onlyvisible --name '^KORVEN 2\.0$' 2>/dev/null)" ]; }

times=() peaks=()
for run in $(seq "$RUNS"); do
    start=$(date +%s%N)
    e2e_start_korven "$dir"
    # A tight poll: each xdotool call takes a few milliseconds, which bounds the error.
    until mapped; do
        e2e_not_running "$E2E_APP_PID" && { echo "korven ended before its window appeared" >&2; exit 1; }
        (($(date +%s%N) - start > 10000000000)) && { echo "no window after 10 s" >&2; exit 1; }
    done
    end=$(date +%s%N)
    main=$(e2e_find_window '^KORVEN 2\.0$')
    e2e_activate "$main"
    # after the first paint of the active window, just before closing
    peak=$(awk '/^VmHWM/{print $2}' "/proc/$E2E_APP_PID/status")
    e2e_key alt+F4
    e2e_wait_exit 10 || { echo "korven did not end on Alt+F4" >&2; exit 1; }
    times+=($(((end - start) / 1000)))
    peaks+=("$peak")
    awk -v r="$run" -v t="$((end - start))" -v p="$peak" \
        'BEGIN{printf "run %2d: %6.3f s  %6.1f MB\n", r, t / 1e9, p / 1024}'
done

printf '%s\n' "${times[@]}" | sort -n | awk -v runs="$RUNS" -v peak="$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)" '
    { t[NR] = $1 }
    END {
        median = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
        printf "start-up to main window mapped, median of %d: %.3f s (target <= 0.25 s)\n", runs, median / 1e6
        printf "peak resident memory: %.1f MB (target <= 60 MB)\n", peak / 1024
        exit !(median <= 250000 && peak <= 60 * 1024)
    }'
status=$?
rm -rf "$E2E_ARTIFACTS_DIR"
exit $status
