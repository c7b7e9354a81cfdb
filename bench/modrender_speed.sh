#!/usr/bin/env bash
# Times modrender against openmpt123 --batch on the demo's module and on a
# long module made by the tests (tests/music/bench/long_module.cpp), both
# writing 44.1 kHz 16-bit stereo WAV files, and prints how many times faster
# modrender is, with its peak memory on the long module.
#   bench/modrender_speed.sh [BUILD_DIR] [RUNS]     (default build, 5 runs; the best run counts)
# Needs: a built BUILD_DIR (modrender, music_long_module, the demo's module),
# openmpt123, and GNU time (/usr/bin/time) for the peak memory.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
command -v openmpt123 > /dev/null || { echo "modrender_speed.sh: openmpt123 is not installed (apt-get install openmpt123)" >&2; exit 1; }
cmake --build "$build" --target modrender music_long_module > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Both players read the same bytes; the other player wants the usual marker.
cp "$build/assets/music/demo_module.gits" "$work/demo.s3m"
"$build/music_long_module" "$work/long.s3m"
for m in demo long; do printf 'SCRM' | dd of="$work/$m.s3m" bs=1 seek=44 conv=notrunc status=none; done

calc() { awk "BEGIN { print ($1) }"; }
# Best wall-clock seconds of $runs runs of a command. Its WAV (named first)
# is removed before each run: both players write a new file, and replacing
# one costs the file system more than the render (ext4 flushes a file renamed
# or truncated over another).
best() {
  local wav=$1 times="" start end
  shift
  for _ in $(seq "$runs"); do
    rm -f "$wav"
    start=$EPOCHREALTIME
    "$@" > /dev/null 2>&1
    end=$EPOCHREALTIME
    times="$times $(calc "$end - $start")"
  done
  echo "$times" | tr ' ' '\n' | grep . | sort -g | head -1
}

status=0
for m in demo long; do
  ours=$(best "$work/$m.modrender.wav" "$build/modrender" "$work/$m.s3m" -o "$work/$m.modrender.wav" --quiet)
  theirs=$(best "$work/$m.s3m.wav" openmpt123 --batch --render --force --quiet --samplerate 44100 --no-float \
    --channels 2 "$work/$m.s3m")
  [ -s "$work/$m.s3m.wav" ] || { echo "openmpt123 wrote no WAV for $m" >&2; exit 1; }
  ratio=$(calc "$theirs / $ours")
  seconds=$(calc "($(stat -c %s "$work/$m.modrender.wav") - 44) / 4 / 44100")
  printf '%-5s %6.1f s of music: modrender %.3f s, openmpt123 --batch %.3f s: %.2f times faster\n' \
    "$m" "$seconds" "$ours" "$theirs" "$ratio"
  [ "$(calc "$ratio >= 3 ? 1 : 0")" = 1 ] || status=1
done
if [ -x /usr/bin/time ]; then
  peak=$(/usr/bin/time -f '%M' "$build/modrender" "$work/long.s3m" -o "$work/long.modrender.wav" --quiet 2>&1 > /dev/null | tail -1)
  printf 'peak memory of the long render: %.1f MB (%s KiB)\n' "$(calc "$peak * 1024 / 1000000")" "$peak"
else
  echo "peak memory: /usr/bin/time is not installed (apt-get install time)"
fi
[ "$status" -eq 0 ] && echo "goal met: at least 3 times faster on both" || echo "goal missed: under 3 times faster"
exit "$status"
