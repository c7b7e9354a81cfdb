#!/usr/bin/env bash
# The window plays the captured show: in every slot, screen grabs of the
# window while it plays are frames of the headless run, and F12 while playing
# saves exactly the headless frame of the number it prints.
#   window_frames.sh RETRACE
# On a virtual X server with SDL's dummy sound driver, --scale 1 (the picture
# is the window's 320x200 from row 20, unscaled). Exits 77 (skipped) when
# Xvfb, xdotool or ImageMagick are missing.
set -u

retrace=${1:?usage: window_frames.sh RETRACE}
retrace=$(readlink -f "$retrace")
# shellcheck source=xvfb_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_common.sh"
requireTools Xvfb xdotool import convert
startXvfb
export SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
cd "$work" || exit 1

grab() { import -window "$window" -crop 320x200+0+20 -depth 8 "rgb:$1" 2>/dev/null; }

checked=0
for slot in $(seq 0 15); do
  name=slot$slot
  "$retrace" --scale 1 --start "slot:$slot" >"$work/$name.out" 2>"$work/$name.err" &
  showPid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^retrace( |$)' 2>/dev/null | head -1)
  if [ -z "$window" ]; then
    fail "$name: no window appeared"
    kill "$showPid"
    waitShow "$name"
    continue
  fi
  sleep 0.8
  # Two grabs a little apart, then F12, all while playing.
  grab "$work/$name-a.rgb"
  sleep 0.3
  grab "$work/$name-b.rgb"
  key F12
  for _ in $(seq 50); do
    grep -q 'frame [0-9]' "$work/$name.out" && break
    sleep 0.1
  done
  key Escape
  waitShow "$name"
  line=$(grep 'frame [0-9]' "$work/$name.out" | tail -1)
  file=${line% frame *}
  frame=${line##* frame }
  if [ -z "$line" ] || [ ! -f "$work/$file" ]; then
    fail "$name: F12 while playing wrote no picture ($line)"
    continue
  fi
  # The headless frames of the second before the F12 one.
  first=$((frame > 90 ? frame - 90 : 0))
  rm -rf "$work/headless"
  "$retrace" --frames "$work/headless" --frames-range "$first:$frame" >/dev/null
  if cmp -s "$work/$file" "$work/headless/frame-$(printf %06d "$frame").png"; then
    echo "ok: $name: F12 while playing saved the headless frame $frame"
  else
    fail "$name: $file is not the headless frame $frame"
  fi
  for f in "$work"/headless/frame-*.png; do
    convert "$f" -depth 8 "rgb:-" | md5sum | sed "s|-\$|${f##*/}|"
  done >"$work/headless.md5"
  for g in a b; do
    sum=$(md5sum <"$work/$name-$g.rgb" | cut -d' ' -f1)
    match=$(grep "^$sum " "$work/headless.md5" | head -1 | cut -d' ' -f3)
    if [ -n "$match" ]; then
      checked=$((checked + 1))
    else
      cp "$work/$name-$g.rgb" "/tmp/window_frames-$name-$g.rgb" 2>/dev/null
      fail "$name: grab $g is none of the headless frames $first to $frame"
    fi
  done
  [ -n "${match:-}" ] && echo "ok: $name: the window showed ${match%.png} a moment before"
done
echo "$checked grabs matched headless frames"

if grep -l "WARNING: ThreadSanitizer\|ERROR: AddressSanitizer\|runtime error:" "$work"/*.err 2>/dev/null; then
  fail "a sanitizer reported a fault"
fi
if [ "$failures" -gt 0 ]; then
  for f in "$work"/*.err; do
    [ -s "$f" ] && { echo "--- $f"; tail -5 "$f"; }
  done
  exit 1
fi
exit 0
