#!/usr/bin/env bash
# The watch keys in the window, end to end on a virtual X server with SDL's
# dummy sound driver, with no window manager (a kiosk's bare X) or with one:
#   watch_xvfb.sh RETRACE [--wm]
# Pause and resume, frame step, F12 (the PNG is the headless frame of the
# number it prints), Page Down, --start 40, ESC after seeks (one abort line,
# no run's threads left behind), quick key rhythms, the shuttle, a burst of
# 300 seeks, the video-player keys, Alt+Enter both ways, --loop.
# Exits 77 (skipped) when Xvfb, xdotool, ImageMagick's import or, with
# --wm, openbox are missing.
set -u

retrace=${1:?usage: watch_xvfb.sh RETRACE [--wm]}
retrace=$(readlink -f "$retrace")
wm=${2:-}
tools=(Xvfb xdotool import)
[ "$wm" = --wm ] && tools+=(openbox)
# shellcheck source=xvfb_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_common.sh"
requireTools "${tools[@]}"
startXvfb
if [ "$wm" = --wm ]; then
  openbox >"$work/openbox.log" 2>&1 &
  wmPid=$!
  sleep 1
fi
export SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
cd "$work" || exit 1

# The whole show headless, for what the window must match.
"$retrace" --frame-table "$work/full.tsv" >/dev/null || fail "the headless run failed"
firstFrameAt() { awk -F'\t' -v t="$1" 'NR > 1 && $2 + 0 >= t { print $1; exit }' "$work/full.tsv"; }
# The first frame of every slot: 0 for the opening; the first scene's at the
# tick reset that ends the title hold; every later one the frame after a
# sceneStep change, but for the changes a scene makes itself (right after it
# began: the snake's step := 1, the two-layer scene's := 0) and the snake's
# own steps until it reaches 9.
awk -F'\t' 'NR == 2 { print 0; prev = $4; last = $3 + 0; next }
  NR > 2 { if (!hold && $3 + 0 < last) { print $1; hold = 1 }
           if ($4 != prev) {
             if (change && $1 == change + 1) { if ($4 == 1) snake = 1 }
             else if (!snake || $4 == 9) { print $1 + 1; snake = 0 }
             change = $1
           }
           prev = $4; last = $3 + 0 }' "$work/full.tsv" >"$work/slots.txt"
[ "$(wc -l <"$work/slots.txt")" -eq 16 ] || fail "the headless table shows $(wc -l <"$work/slots.txt") slots, not 16"
slotOf() { awk -v f="$1" '$1 + 0 <= f { slot = NR - 1 } END { print slot }' "$work/slots.txt"; }
slotStart() { sed -n "$(($1 + 1))p" "$work/slots.txt"; }

startShow() {  # name, options...; waits for the upper frame line (row 18 at --scale 2 is y = 76)
  local name=$1
  shift
  "$retrace" --scale 2 "$@" >"$work/$name.out" 2>"$work/$name.err" &
  showPid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^retrace( |$)' 2>/dev/null | head -1)
  if [ -z "$window" ]; then
    fail "$name: no window appeared"
    return 1
  fi
  for _ in $(seq 300); do
    case "$(pixel "$window" 320 76)" in *"#FFFF00"*) xdotool windowfocus --sync "$window" 2>/dev/null; return 0 ;; esac
    kill -0 "$showPid" 2>/dev/null || break
    sleep 0.1
  done
  fail "$name: the show never showed"
  return 1
}
pixel() { import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null | tail -1; }
shot() { import -window "$window" -depth 8 "rgb:$1" 2>/dev/null; }
# F12, then the name and frame number it printed; the PNG must be the headless
# frame. Paused, the frame is the headless one as soon as the pause's seek has
# got there: on a busy machine that may take a while, so up to three tries.
screenshot() {
  local name=$1 before line file frame try
  for try in 1 2 3; do
    before=$(grep -c 'frame [0-9]' "$work/$name.out")
    key F12
    for _ in $(seq 50); do
      [ "$(grep -c 'frame [0-9]' "$work/$name.out")" -gt "$before" ] && break
      sleep 0.1
    done
    line=$(grep 'frame [0-9]' "$work/$name.out" | tail -1)
    file=${line% frame *}
    frame=${line##* frame }
    if [ -z "$line" ] || [ ! -f "$work/$file" ]; then
      fail "$name: F12 wrote no picture ($line)"
      return 1
    fi
    rm -rf "$work/headless"
    "$retrace" --frames "$work/headless" --frames-range "$frame:$frame" >/dev/null
    if cmp -s "$work/$file" "$work/headless/frame-$(printf %06d "$frame").png"; then
      shotFrame=$frame
      echo "ok: $name: F12 wrote $file, the headless frame $frame"
      return 0
    fi
    sleep 1
  done
  fail "$name: $file is not the headless frame $frame"
  return 1
}
threads() { ls "/proc/$showPid/task" 2>/dev/null | wc -l; }
lines() { tr -d '\r' <"$work/$1.out" | grep -c -x -- "$2"; }

# Space: paused, the picture stands; resumed, it moves. '.' steps one frame. F12.
if startShow pause --start 20; then
  sleep 0.5
  key space
  sleep 1.5
  shot "$work/a.rgb"
  sleep 0.5
  shot "$work/b.rgb"
  cmp -s "$work/a.rgb" "$work/b.rgb" || fail "pause: the picture moved while paused"
  screenshot pause && first=$shotFrame
  key period
  sleep 0.5
  screenshot pause && [ "$shotFrame" -eq $((first + 1)) ] || fail "pause: '.' went from frame $first to $shotFrame"
  key space
  sleep 0.5
  shot "$work/c.rgb"
  sleep 0.2
  shot "$work/d.rgb"
  cmp -s "$work/b.rgb" "$work/c.rgb" && fail "pause: the picture stood after resuming"
  cmp -s "$work/c.rgb" "$work/d.rgb" && fail "pause: the picture stands 0.2 s into playing"
  # Page Down, paused: the next slot's first frame.
  slot=$(slotOf "$first")
  key space
  sleep 1
  key Next
  sleep 1
  if screenshot pause; then
    expect=$(slotStart $((slot + 1)))
    [ "$shotFrame" = "$expect" ] || fail "Page Down from slot $slot: frame $shotFrame, not $expect (slot $((slot + 1))'s first)"
    echo "ok: Page Down from slot $slot to frame $shotFrame"
  fi
  key Escape
  waitShow pause
fi

# O shows the overlay over the paused picture and hides it again; Tab, as before, does the same.
if startShow overlay --start 20; then
  key space
  sleep 1
  shot "$work/plain.rgb"
  for k in o Tab; do
    key "$k"
    sleep 0.5
    shot "$work/over.rgb"
    key "$k"
    sleep 0.5
    shot "$work/back.rgb"
    cmp -s "$work/plain.rgb" "$work/over.rgb" && fail "overlay: $k showed nothing"
    cmp -s "$work/plain.rgb" "$work/back.rgb" || fail "overlay: $k again left the picture changed"
  done
  echo "ok: O and Tab show the overlay and hide it"
  key Escape
  waitShow overlay
fi

# ',' one frame back while paused; keys 1 ms apart add up: Home then Right
# is 5 s into the show, four Page Downs are four slots.
if startShow rhythm --start 30; then
  sleep 0.5
  key space
  sleep 1
  if screenshot rhythm; then
    first=$shotFrame
    key comma
    sleep 1
    screenshot rhythm && [ "$shotFrame" -eq $((first - 1)) ] || fail "',' went from frame $first to $shotFrame"
  fi
  key --delay 1 Home Right
  sleep 0.4
  key space
  sleep 1
  if screenshot rhythm; then
    at=$(awk -v f="$shotFrame" '$1 == f { print int($2) }' "$work/full.tsv")
    [ "$at" -ge 5 ] && [ "$at" -lt 8 ] || fail "Home then Right 1 ms apart: at $at s (frame $shotFrame), not 5 s on from the start"
    slot=$(slotOf "$shotFrame")
    key --delay 1 Next Next Next Next
    sleep 1.5
    if screenshot rhythm; then
      expect=$(slotStart $((slot + 4)))
      [ "$shotFrame" = "$expect" ] || fail "four Page Downs 1 ms apart from slot $slot: frame $shotFrame, not $expect"
      echo "ok: Home then Right 1 ms apart at $at s; four Page Downs from slot $slot to frame $shotFrame"
    fi
  fi
  key Escape
  waitShow rhythm
fi

# --start 40: the scene the headless frames show at 40 s.
if startShow start40 --start 40; then
  key space
  sleep 1
  if screenshot start40; then
    at40=$(firstFrameAt 40)
    [ "$shotFrame" -ge "$at40" ] && [ "$(slotOf "$shotFrame")" = "$(slotOf "$at40")" ] ||
      fail "--start 40: frame $shotFrame (slot $(slotOf "$shotFrame")), at 40 s the show is in slot $(slotOf "$at40")"
  fi
  key Escape
  waitShow start40
fi

# ESC after seeks: one abort line, and the seeks' runs leave no thread behind.
if startShow seeks; then
  sleep 1
  before=$(threads)
  for k in Right Right Left Next Prior Home Right; do
    key "$k"
    sleep 0.4
  done
  sleep 1.5
  after=$(threads)
  [ "$after" -le "$before" ] || fail "seeks: $before threads before, $after after"
  key Escape
  waitShow seeks
  status=$?
  [ "$status" -eq 0 ] || fail "seeks: status $status"
  [ "$(lines seeks '.fuck you')" -eq 1 ] && [ "$(lines seeks '.exit')" -eq 0 ] ||
    fail "seeks: the abort line $(lines seeks '.fuck you') times, the end line $(lines seeks '.exit') times"
  echo "ok: ESC after seeks: one abort line, $before threads before the seeks, $after after"
fi

# Three Rights 60 ms apart (each on its way when the next comes) are 15 s.
# Where a seek lands is read from F12 once paused there.
landsIn() {  # show, what, lowest seconds, highest seconds: paused, the F12 frame's time is in that range
  local seconds name=$1
  shift
  key space
  sleep 1
  screenshot "$name" || return 1
  seconds=$(awk -F'\t' -v f="$shotFrame" '$1 == f { print $2 }' "$work/full.tsv")
  awk -v s="$seconds" -v lo="$2" -v hi="$3" 'BEGIN { exit !(s >= lo && s <= hi) }' ||
    { fail "$1: landed at $seconds s, not within $2 to $3 s"; return 1; }
  echo "ok: $1 landed at $seconds s"
}
if startShow rights --start 10; then
  key --delay 60 Right Right Right
  sleep 0.3
  landsIn rights "three Rights 60 ms apart" 24.5 27.5
  key Escape
  waitShow rights
fi

# The shuttle: J plays backward, K pauses on the frame reached (the headless
# frame of its number), L plays on from there.
if startShow shuttle --start 30; then
  key space
  sleep 0.5
  screenshot shuttle && from=$shotFrame
  key j
  sleep 1
  key k
  sleep 0.5
  if screenshot shuttle; then
    [ "$shotFrame" -lt "${from:-0}" ] && [ "$shotFrame" -gt $((${from:-0} - 140)) ] ||
      fail "shuttle: a second backward went from frame ${from:-?} to $shotFrame"
    echo "ok: J for a second, then K: from frame ${from:-?} back to $shotFrame"
  fi
  key l
  sleep 0.5
  shot "$work/l1.rgb"
  sleep 0.3
  shot "$work/l2.rgb"
  cmp -s "$work/l1.rgb" "$work/l2.rgb" && fail "shuttle: L did not play on"
  key Escape
  waitShow shuttle
fi

# A burst of 300 Lefts 1 ms apart: the memory stays low, and ESC ends the show at once.
if startShow burst --start 80; then
  xdotool key --window "$window" --delay 1 $(printf 'Left %.0s' $(seq 300)) 2>/dev/null
  sleep 0.5
  peak=$(awk '/VmHWM/ { print $2 }' "/proc/$showPid/status")
  sent=$(date +%s%N)
  key Escape
  waitShow burst
  gone=$((($(date +%s%N) - sent) / 1000000))
  echo "burst: peak resident $((peak / 1024)) MB, gone ${gone} ms after ESC"
  # (A sanitizer's shadow memory counts too: there the bound does not apply.)
  if ! ldd "$retrace" 2>/dev/null | grep -q 'lib[at]san'; then
    [ "$peak" -le $((100 * 1024)) ] || fail "burst: peak resident $((peak / 1024)) MB"
  fi
  [ "$gone" -le 1000 ] || fail "burst: ESC took $gone ms to end the show"
  [ "$(lines burst '.fuck you')" -eq 1 ] || fail "burst: the abort line $(lines burst '.fuck you') times"
  [ "$(grep -c 'cd+quobrix' "$work/burst.out")" -eq 1 ] || fail "burst: the start-up lines came again"
fi

# The video-player keys: O shows the overlay (Tab too), End goes to the
# closing scene, 5 to half the show, a click pauses and plays, the wheel
# steps frames while paused, q ends like ESC.
if startShow player --start 20; then
  shot "$work/plain.rgb"
  key o
  sleep 0.5
  key space
  sleep 0.5
  shot "$work/overlay.rgb"
  cmp -s "$work/plain.rgb" "$work/overlay.rgb" && fail "player: O showed no overlay"
  key o
  key space
  key 5
  sleep 0.3
  landsIn player "5 (half the show)" 42 45
  key space
  key 3
  sleep 1
  xdotool mousemove --window "$window" 320 240 click 1 2>/dev/null
  sleep 0.5
  screenshot player && clicked=$shotFrame
  sleep 0.5
  screenshot player && [ "$shotFrame" = "${clicked:-}" ] || fail "player: a click did not pause (frames ${clicked:-?} then $shotFrame)"
  # The two pictures of that frame are two files: F12 never overwrites.
  [ "$(ls "$work"/retrace-*.png | grep -c -- "$(awk -F'\t' -v f="$shotFrame" '$1 == f { printf "%07.3f", $2 }' "$work/full.tsv")")" -eq 2 ] ||
    fail "player: F12 twice on one frame did not give two files"
  xdotool click --window "$window" 5 click 5 2>/dev/null
  sleep 0.5
  screenshot player && [ "$shotFrame" = $((${clicked:-0} + 2)) ] || fail "player: two wheel steps went from ${clicked:-?} to $shotFrame"
  key space
  key End
  sleep 0.3
  if landsIn player "End" 0 90; then
    [ "$(slotOf "$shotFrame")" = 15 ] || fail "End: slot $(slotOf "$shotFrame"), not the closing scene"
  fi
  key q
  waitShow player
  [ "$(lines player '.fuck you')" -eq 1 ] || fail "player: q did not end the show as ESC does"
  echo "ok: the video-player keys"
fi

# Alt+Enter: the picture fills the screen's layout, and the window's again after.
if startShow fullscreen --start 20; then
  key space
  sleep 1
  key alt+Return
  sleep 1.5
  # 1280x1024: the monitor at scale 4 is 1280x960 from y = 32, the picture from y = 112, row 18 at y = 184.
  case "$(import -window root -crop 1x1+640+185 -depth 8 txt:- 2>/dev/null | tail -1)" in
    *"#FFFF00"*) echo "ok: fullscreen layout" ;;
    *) fail "fullscreen: the frame line is not where the screen's layout puts it" ;;
  esac
  key alt+Return
  sleep 1.5
  geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
  case "$(pixel "$window" 320 76)" in
    *"#FFFF00"*) [ "$geometry" = 640x480 ] && echo "ok: back in the window ($geometry)" || fail "back from fullscreen: the window is $geometry" ;;
    *) fail "back from fullscreen: the frame line is not where the window's layout puts it ($geometry)" ;;
  esac
  key Escape
  waitShow fullscreen
fi

# --loop: after the closing scene the show starts again; ".exit" only when the user quits.
if startShow loop --loop --start slot:15; then
  sleep 4
  kill -0 "$showPid" 2>/dev/null || fail "loop: the show ended after its closing scene"
  [ "$(lines loop '.exit')" -eq 0 ] || fail "loop: the end line came between passes"
  grep -q 'cd+quobrix' "$work/loop.out" || fail "loop: the next pass did not start from power-on"
  key Escape
  waitShow loop
  [ "$(lines loop '.exit')" -eq 1 ] && [ "$(lines loop '.fuck you')" -eq 0 ] ||
    fail "loop: after the quit, the end line $(lines loop '.exit') times, the abort line $(lines loop '.fuck you')"
  echo "ok: --loop went round and ended with one end line"
fi

if grep -l "WARNING: ThreadSanitizer\|ERROR: AddressSanitizer\|runtime error:" "$work"/*.err 2>/dev/null; then
  fail "a sanitizer reported a fault"
fi
if [ "$failures" -gt 0 ]; then
  for f in "$work"/*.out "$work"/*.err; do
    echo "--- $f"
    tr '\r' '\n' <"$f" | tail -20
  done
  exit 1
fi
exit 0
