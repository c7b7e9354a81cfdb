#!/usr/bin/env bash
# The speed table: whole processes of the show, timed with /usr/bin/time over
# several runs (the median is shown), each beside its goal.
#   bench/speed.sh [--cores LIST] [--runs N] [--window-runs N] [RETRACE] [ROW...]
# RETRACE defaults to build/retrace; ROWs are headless, wav, frames, video and
# window (default: all). --cores 0,1 runs everything under taskset on those
# cores. The window row plays the whole show on a virtual X server of
# 1920x1080 at the default scale with SDL's dummy sound driver (about 90 s a
# run; needs Xvfb and xdotool); the others run headless.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
retrace="$here/build/retrace"
runs=3
windowRuns=1
cores=
rows=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --window-runs) windowRuns=$2; shift 2 ;;
    headless|wav|frames|video|window) rows+=("$1"); shift ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) retrace=$1; shift ;;
  esac
done
[ ${#rows[@]} -gt 0 ] || rows=(headless wav frames video window)
retrace=$(readlink -f "$retrace")
if [ ! -x "$retrace" ]; then
  echo "speed.sh: no program at $retrace (build first, or name it)" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "speed.sh: /usr/bin/time is missing (apt-get install time)" >&2
  exit 2
fi
pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")

work=$(mktemp -d)
xvfbPid=
cleanup() {
  [ -n "$xvfbPid" ] && kill "$xvfbPid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# timed NAME CMD...: runs CMD `runs` times; leaves one line per run in
# $work/NAME.runs: wall seconds, user+system CPU seconds, peak resident MB.
timed() {
  local name=$1 i
  shift
  : >"$work/$name.runs"
  for i in $(seq "$runs"); do
    rm -rf "$work/out"
    mkdir -p "$work/out"
    if ! /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time" "${pin[@]}" "$@" >"$work/$name.log" 2>&1; then
      echo "speed.sh: $name failed:" >&2
      tail -5 "$work/$name.log" >&2
      return 1
    fi
    awk '{ printf "%s %.3f %.1f\n", $1, $2 + $3, $4 / 1024 }' "$work/$name.time" >>"$work/$name.runs"
  done
}
field() { awk -v f="$2" '{ print $f }' "$work/$1.runs" | median; }

printf '%-52s | %-46s | %s\n' "What" "Now (median of $runs runs${cores:+, cores $cores})" "Goal"
printf '%-52s-+-%-46s-+-%s\n' "$(printf '%052d' 0 | tr 0 -)" "$(printf '%046d' 0 | tr 0 -)" "$(printf '%032d' 0 | tr 0 -)"
row() { printf '%-52s | %-46s | %s\n' "$1" "$2" "$3"; }
notes=()

for r in "${rows[@]}"; do
  case "$r" in
    headless)
      if timed headless "$retrace" --headless; then
        row "retrace --headless (whole show, no output)" "$(field headless 1) s, $(field headless 3) MB" "<= 0.25 s"
      fi
      ;;
    wav)
      if timed wav "$retrace" --wav "$work/out/show.wav"; then
        row "retrace --wav" "$(field wav 1) s" "<= 0.35 s"
      fi
      ;;
    frames)
      if timed frames "$retrace" --frames "$work/out"; then
        frames=$(($(wc -l <"$work/out/frames.tsv") - 1))
        perFrame=$(awk -v c="$(field frames 2)" -v n="$frames" 'BEGIN { printf "%.2f", 1000 * c / n }')
        row "retrace --frames DIR ($frames PNGs)" "$(field frames 1) s wall, $perFrame ms of CPU per frame" "<= 3 s wall; <= 1 ms of CPU per frame"
      fi
      ;;
    video)
      if ! command -v ffmpeg >/dev/null 2>&1; then
        row "retrace --video show.mp4" "skipped: ffmpeg is missing" "<= 12 s wall, <= 200 MB"
      elif timed video "$retrace" --video "$work/out/show.mp4"; then
        row "retrace --video show.mp4" "$(field video 1) s wall, $(field video 3) MB peak" "<= 12 s wall, <= 200 MB"
      fi
      ;;
    window)
      label="Window, Xvfb 1920x1080, default scale, dummy audio"
      if ! command -v Xvfb >/dev/null 2>&1 || ! command -v xdotool >/dev/null 2>&1; then
        row "$label" "skipped: Xvfb or xdotool is missing" "<= 8% of a core, <= 48 MB"
        continue
      fi
      for n in $(seq 131 160); do
        if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
          Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
          xvfbPid=$!
          break
        fi
      done
      for _ in $(seq 50); do
        DISPLAY=":$n" xdotool getmouselocation >/dev/null 2>&1 && break
        sleep 0.1
      done
      : >"$work/threads"
      : >"$work/window.runs"
      ok=1
      for i in $(seq "$windowRuns"); do
        if ! (export DISPLAY=":$n" SDL_AUDIODRIVER=dummy RETRACE_TIMING_REPORT=1; runs=1 timed "window$i" "$retrace"); then
          ok=0
          break
        fi
        cat "$work/window$i.runs" >>"$work/window.runs"
        # The report's per-thread line, when the program gives one.
        sed -n 's/.*timing: CPU by thread: //p' "$work/window$i.log" >>"$work/threads"
      done
      kill "$xvfbPid" 2>/dev/null
      wait "$xvfbPid" 2>/dev/null
      xvfbPid=
      [ "$ok" = 1 ] || continue
      cpu=$(awk '{ print 100 * $2 / $1 }' "$work/window.runs" | median)
      row "$label" "$(printf '%.1f' "$cpu")% of a core, $(field window 3) MB peak resident" "<= 8% of a core, <= 48 MB"
      [ -s "$work/threads" ] && notes+=("window, CPU by thread (last of $windowRuns runs): $(tail -1 "$work/threads")")
      ;;
  esac
done
for note in "${notes[@]}"; do
  echo "$note"
done
