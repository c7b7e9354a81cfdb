#!/usr/bin/env bash
# --start in the headless host: for instants inside the opening, mid-tunnel,
# inside the snake's fifth step and in the closing scene (and a slot start,
# and one past the end), the frame table is the full run's table from the
# first frame at or after the instant on, hashes included, and the WAV is the
# full run's sound from that frame's instant on, to the sample. Bad values
# are refused with status 2 before anything is written.
#   start_tail.sh RETRACE
set -u
retrace=${1:?usage: start_tail.sh RETRACE}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

"$retrace" --frame-table "$work/full.tsv" --wav "$work/full.wav" >/dev/null || fail "the full run failed"
fullSamples=$((($(stat -c %s "$work/full.wav") - 44) / 4))

# when, and the first frame that must come out (from the full table).
firstFrameAt() {  # the first frame whose instant is at or after $1 seconds
  awk -F'\t' -v t="$1" 'NR > 1 && $2 + 0 >= t { print $1; exit }' "$work/full.tsv"
}
# A scene ends at the first frame that sees sceneStep move (that frame still
# shows it); the next scene's first frame is the one after.
slotFrame() {  # the first frame of the scene after the one playing at frame $1
  awk -F'\t' -v f="$1" 'NR > 1 && $1 + 0 > f && $4 != prev && seen { print $1 + 1; exit } NR > 1 && $1 + 0 >= f { seen = 1; prev = $4 }' "$work/full.tsv"
}
lastStart=$(awk -F'\t' 'NR > 1 && $4 != prev { f = $1 + 1 } NR > 1 { prev = $4 } END { print f }' "$work/full.tsv")

check() {
  local when=$1 expect=$2 name=$3
  local out="$work/$name"
  if ! "$retrace" --start "$when" --frame-table "$out.tsv" --wav "$out.wav" >/dev/null; then
    fail "--start $when: the run failed"
    return
  fi
  local first rows
  first=$(awk -F'\t' 'NR == 2 { print $1 }' "$out.tsv")
  rows=$(($(wc -l <"$out.tsv") - 1))
  [ "$first" = "$expect" ] || fail "--start $when: first frame $first, expected $expect"
  if ! cmp -s <(tail -n "$rows" "$work/full.tsv") <(tail -n +2 "$out.tsv"); then
    fail "--start $when: the table is not the full table's tail"
  fi
  [ "$((rows + first + 1))" -eq "$(wc -l <"$work/full.tsv")" ] || fail "--start $when: $rows rows from frame $first"
  local bytes samples seconds expected
  bytes=$(($(stat -c %s "$out.wav") - 44))
  samples=$((bytes / 4))
  if ! cmp -s <(tail -c "$bytes" "$work/full.wav") <(tail -c "$bytes" "$out.wav"); then
    fail "--start $when: the sound is not the full sound's tail"
  fi
  # The sound begins at the first frame's instant (its first sample at or after it).
  seconds=$(awk -F'\t' 'NR == 2 { print $2 }' "$out.tsv")
  expected=$(awk -v s="$seconds" -v n="$fullSamples" 'BEGIN { printf "%d", n - s * 44100 }')
  if [ $((samples - expected)) -gt 1 ] || [ $((expected - samples)) -gt 1 ]; then
    fail "--start $when: $samples samples of sound, expected about $expected"
  fi
  echo "ok: --start $when ($name): frames $first to the end ($rows), $samples samples, tails equal"
}

check 1.5 "$(firstFrameAt 1.5)" opening
check 13.4 "$(firstFrameAt 13.4)" mid-tunnel
check 43 "$(firstFrameAt 43)" snake-fifth-step
check 85.5 "$(firstFrameAt 85.5)" closing
check slot:7 "$(slotFrame 1800)" snake-slot
check 1000 "$lastStart" past-the-end

# --start 0 and slot:0 are the whole show.
for when in 0 slot:0; do
  "$retrace" --start "$when" --frame-table "$work/zero.tsv" --wav "$work/zero.wav" >/dev/null
  cmp -s "$work/zero.tsv" "$work/full.tsv" && cmp -s "$work/zero.wav" "$work/full.wav" ||
    fail "--start $when is not the whole show"
done

for bad in -3 slot:16 abc "" slot: 1e400 nan; do
  "$retrace" --start "$bad" --frame-table "$work/bad.tsv" >/dev/null 2>"$work/bad.err"
  status=$?
  [ "$status" -eq 2 ] || fail "--start '$bad': status $status"
  [ -e "$work/bad.tsv" ] && fail "--start '$bad' wrote a table"
  grep -q -- "--start" "$work/bad.err" || fail "--start '$bad': message $(cat "$work/bad.err")"
done
"$retrace" --loop --frame-table "$work/bad.tsv" >/dev/null 2>&1
[ $? -eq 2 ] || fail "--loop with a headless output was not refused"
echo "ok: bad --start values and --loop headless refused with status 2"
exit $((failures > 0))
