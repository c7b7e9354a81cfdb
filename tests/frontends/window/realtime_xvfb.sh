#!/usr/bin/env bash
# End-to-end checks of the window host on a virtual X server with SDL's dummy
# sound driver:
#   realtime_xvfb.sh RETRACE            ESC tap, SIGTERM and no-display checks (about 15 s)
#   realtime_xvfb.sh RETRACE --full DIR the whole show: ".exit", wall time, CPU, and a
#                                       mid-show window screenshot DIR/window.png
# Exits 77 (skipped) when Xvfb, xdotool or ImageMagick's import are missing.
set -u

retrace=${1:?usage: realtime_xvfb.sh RETRACE [--full DIR]}
mode=${2:-}
shotDir=${3:-}
retrace=$(readlink -f "$retrace")

# shellcheck source=xvfb_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_common.sh"
requireTools Xvfb xdotool import

# No display: a clear message naming --headless, status 2.
env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy "$retrace" >"$work/nodisplay.out" 2>"$work/nodisplay.err"
status=$?
if [ "$status" -ne 2 ] || ! grep -q -- "--headless" "$work/nodisplay.err"; then
  fail "without a display: status $status, message: $(cat "$work/nodisplay.err")"
else
  echo "ok: no display -> status 2: $(head -1 "$work/nodisplay.err")"
fi

startXvfb
export SDL_AUDIODRIVER=dummy RETRACE_TIMING_REPORT=1
# In an address-sanitizer build the X and D-Bus libraries' own start-up
# allocations would count as leaks at exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

# Starts the show; waits until its window shows the opening's upper frame line
# (the graphics mode is set and the clock runs). Sets showPid and window.
startShow() {
  local name=$1
  shift
  "$retrace" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  showPid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^retrace( |$)' 2>/dev/null | head -1)
  if [ -z "$window" ]; then
    fail "$name: no window appeared"
    return 1
  fi
  # --scale 2: the monitor is 640x480, the picture starts at y = 40, row 18 is y = 76.
  for _ in $(seq 600); do
    local pixel
    pixel=$(import -window "$window" -crop 1x1+320+76 -depth 8 txt:- 2>/dev/null | tail -1)
    case "$pixel" in *"#FFFF00"*) return 0 ;; esac
    kill -0 "$showPid" 2>/dev/null || break
    sleep 0.1
  done
  fail "$name: the opening never showed"
  return 1
}

lastLine() { tr -d '\r' <"$1" | tail -1 | sed 's/.*\(\.[a-z][a-z ]*\)$/\1/'; }

if [ "$mode" = "--full" ]; then
  mkdir -p "${shotDir:?--full needs a directory for the screenshot}"
  start=$(date +%s.%N)
  /usr/bin/time -f "cpu %P (user %U s, system %S s) over %e s" -o "$work/full.time" \
    "$retrace" >"$work/full.out" 2>"$work/full.err" &
  showPid=$!
  sleep 45
  window=$(xdotool search --onlyvisible --name '^retrace( |$)' | head -1)
  import -window "$window" "$shotDir/window.png"
  # CPU seconds per thread over the first 80 s (the window, the timer, the program, SDL's sound).
  sleep 35
  pid=$(pgrep -P "$showPid" -x retrace || echo "$showPid")
  tick=$(getconf CLK_TCK)
  for task in /proc/"$pid"/task/*; do
    read -r -a f <"$task/stat" 2>/dev/null || continue
    name=$(cat "$task/comm" 2>/dev/null)
    echo "thread $name: $(awk -v t="$(( f[13] + f[14] ))" -v hz="$tick" 'BEGIN { printf "%.2f", t / hz }') s of CPU"
  done | sort | uniq -c | sort -rn | head -8
  wait "$showPid"
  status=$?
  showPid=
  end=$(date +%s.%N)
  echo "whole show: status $status, last line '$(lastLine "$work/full.out")', wall $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s"
  cat "$work/full.err" "$work/full.time"
  [ "$status" -eq 0 ] && [ "$(lastLine "$work/full.out")" = ".exit" ] || fail "the whole show did not end with .exit"
  exit $((failures > 0))
fi

# ESC: a quick tap (press and release at once) ends the show at the
# program's next poll, within one frame (14.3 ms) of the key event.
if startShow esc --scale 2; then
  xdotool windowfocus --sync "$window" 2>/dev/null
  sent=$(date +%s%N)
  xdotool key Escape
  waitShow esc
  status=$?
  ended=$(date +%s%N)
  seen=$(sed -n 's/.*ESC seen by the program \([0-9.]*\) ms.*/\1/p' "$work/esc.err")
  echo "esc: status $status, last line '$(lastLine "$work/esc.out")', seen after ${seen:-?} ms, process gone after $(((ended - sent) / 1000000)) ms"
  [ "$status" -eq 0 ] || fail "esc: status $status"
  [ "$(lastLine "$work/esc.out")" = ".fuck you" ] || fail "esc: last line is not .fuck you"
  # One frame is 14.3 ms; allow one more for a busy machine.
  if [ -z "$seen" ] || awk -v s="$seen" 'BEGIN { exit !(s > 28.6) }'; then fail "esc: seen after ${seen:-never} ms"; fi
fi

# SIGTERM (and so Ctrl-C and closing the window, which take the same way): the abort line, status 0.
if startShow term --scale 2; then
  kill -TERM "$showPid"
  waitShow term
  status=$?
  echo "sigterm: status $status, last line '$(lastLine "$work/term.out")'"
  [ "$status" -eq 0 ] || fail "sigterm: status $status"
  [ "$(lastLine "$work/term.out")" = ".fuck you" ] || fail "sigterm: last line is not .fuck you"
fi

if grep -l "WARNING: ThreadSanitizer\|ERROR: AddressSanitizer\|runtime error:" "$work"/*.err 2>/dev/null; then
  fail "a sanitizer reported a fault"
fi

if [ "$failures" -gt 0 ]; then
  echo "--- stderr of the runs:"
  cat "$work"/*.err
  exit 1
fi
exit 0
