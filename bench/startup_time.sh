#!/usr/bin/env bash
# Time from starting korven to its main window being mapped, and its peak resident memory,
# over several runs under a private Xvfb with openbox.
#   bench/startup_time.sh [BUILD_DIR] [RUNS]     (defaults: build, 15)
# Needs Xvfb, openbox, xdotool, x11-utils and GNU time (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
exe=$(realpath "${1:-build}/shell/korven")
runs=${2:-15}
[ -x "$exe" ] || { echo "no $exe; build first" >&2; exit 1; }
work=$(mktemp -d)
cp resources/EARTH.ICO "$work/"
xvfb_pid="" wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(tr -dc '0-9' <"$work/display")
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done

export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work
cd "$work"
: >"$work/times"
for i in $(seq "$runs"); do
  start=$(date +%s.%N)
  /usr/bin/time -f %M -o "$work/rss.$i" "$exe" 2>>"$work/stderr" &
  pid=$!
  win=""
  for _ in $(seq 4000); do
    win=$(xdotool search --onlyvisible --name '^KORVEN 2\.0$' 2>/dev/null | head -1 || true)
    [ -n "$win" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "korven ended before its window showed:" >&2; cat "$work/stderr" >&2; exit 1; }
    sleep 0.005
  done
  [ -n "$win" ] || { echo "no main window after 20 s" >&2; exit 1; }
  mapped=$(date +%s.%N)
  echo "$mapped - $start" | bc >>"$work/times"
  # As the user closes it: Alt+F4 through the window manager.
  xdotool windowactivate --sync "$win" key alt+F4 2>/dev/null || true
  wait "$pid" || true
done
python3 - "$work" "$runs" <<'PY'
import statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
times = [float(t) for t in open(f"{work}/times")]
rss = [int(open(f"{work}/rss.{i}").read().split()[-1]) / 1024 for i in range(1, runs + 1)]
print(f"start to mapped: median {statistics.median(times) * 1000:.0f} ms, "
      f"min {min(times) * 1000:.0f} ms, max {max(times) * 1000:.0f} ms over {runs} runs")
print(f"peak RSS: median {statistics.median(rss):.1f} MiB, max {max(rss):.1f} MiB")
PY
