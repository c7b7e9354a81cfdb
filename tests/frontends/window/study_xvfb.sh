#!/usr/bin/env bash
# The study layout in the window, end to end on a virtual X server:
#   study_xvfb.sh RETRACE
# S shows it; paused, the window holds exactly what retrace --study writes
# for the frame shown (the F12 frame number says which), after '.' the
# next frame's and after ',' the one before again; a click on a pattern row seeks to that row's first tick; the
# pointer over the picture names its pixel; S again gives the picture back.
# Exits 77 (skipped) when Xvfb, xdotool or ImageMagick are missing.
set -u

retrace=${1:?usage: study_xvfb.sh RETRACE}
retrace=$(readlink -f "$retrace")
# shellcheck source=xvfb_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_common.sh"
requireTools Xvfb xdotool import compare
startXvfb 1600x1200
export SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
cd "$work" || exit 1

# The window's contents as a PNG (the whole window, from the screen).
grab() {
  local geometry
  geometry=$(xdotool getwindowgeometry --shell "$window")
  eval "$geometry"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -depth 8 "$1" 2>/dev/null
}
# F12: the frame number it printed.
frameShown() {
  local before
  before=$(grep -c 'frame [0-9]' "$work/show.out")
  key F12
  for _ in $(seq 50); do
    [ "$(grep -c 'frame [0-9]' "$work/show.out")" -gt "$before" ] && break
    sleep 0.1
  done
  grep 'frame [0-9]' "$work/show.out" | tail -1 | sed 's/.* frame //'
}
# The window against retrace --study of the frame it shows; a few tries, for
# a seek still on its way on a busy machine.
matchesStudy() {
  local name=$1 frame try
  for try in 1 2 3 4 5; do
    frame=$(frameShown)
    "$retrace" --study "$frame" "$work/want.png" >"$work/want.txt" || { fail "$name: --study $frame failed"; return 1; }
    grab "$work/got.png"
    if [ "$(compare -metric AE "$work/got.png" "$work/want.png" null: 2>&1)" = 0 ]; then
      echo "ok: $name: the window shows the study of frame $frame"
      shownFrame=$frame
      return 0
    fi
    sleep 1
  done
  cp "$work/got.png" "/tmp/study-$name-got.png" 2>/dev/null
  fail "$name: the window is not the study of frame $frame ($(compare -metric AE "$work/got.png" "$work/want.png" null: 2>&1) pixels differ)"
  return 1
}

"$retrace" --scale 2 --start slot:3 >"$work/show.out" 2>"$work/show.err" &
showPid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^retrace' 2>/dev/null | head -1)
if [ -z "$window" ]; then
  fail "no window appeared"
  exit 1
fi
sleep 1
grab "$work/before.png"
key s
key space
sleep 1.5
xdotool mousemove 0 0  # off the window: no pointer readings in the panels
sleep 0.3
if matchesStudy paused; then
  first=$shownFrame
  key period
  sleep 0.5
  matchesStudy step && [ "$shownFrame" -eq $((first + 1)) ] || fail "'.' went from frame $first to ${shownFrame:-?}"
  key comma
  sleep 0.5
  matchesStudy step-back && [ "$shownFrame" -eq "$first" ] || fail "',' went from frame $((first + 1)) to ${shownFrame:-?}"

  # A click on the row two below the current one: the row's first tick.
  row=$(sed 's/.* row \([0-9]*\) tick.*/\1/' "$work/want.txt")
  at=$(sed 's/.* current row at \([0-9]*\),\([0-9]*\).*/\1 \2/' "$work/want.txt")
  set -- $at
  if [ "$row" -lt 62 ]; then
    xdotool mousemove --window "$window" $(($1 + 40)) $(($2 + 2 * 16 + 8)) click 1
    sleep 1
    xdotool mousemove 0 0
    sleep 0.3
    if matchesStudy row-click; then
      grep -q " row $((row + 2)) tick 0," "$work/want.txt" ||
        fail "a click on row $((row + 2)) landed on $(sed 's/.*\(row [0-9]* tick [0-9]*\).*/\1/' "$work/want.txt")"
    fi
  fi

  # The pointer over the picture: the panels name the pixel (it changes them).
  xdotool mousemove --window "$window" 108 58
  sleep 0.5
  grab "$work/pointed.png"
  [ "$(compare -metric AE "$work/pointed.png" "$work/want.png" null: 2>&1)" != 0 ] ||
    fail "pointing at the picture changed nothing in the panels"
fi
key s
sleep 1
grab "$work/after.png"
[ "$(identify -format %w "$work/after.png")" = "$(identify -format %w "$work/before.png")" ] ||
  fail "S again: the window did not go back to its size ($(identify -format %wx%h "$work/after.png"))"
key Escape
waitShow study || fail "the show ended with status $?"
[ "$failures" -eq 0 ] || exit 1
echo "ok: the study layout in the window"
