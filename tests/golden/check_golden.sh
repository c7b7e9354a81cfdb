#!/usr/bin/env bash
# The show's output, pinned: a fresh run's frame table (with every frame's hash)
# and the SHA-256 of its sound must equal the golden files beside this script;
# with --trace, so must modrender's trace of the module (every player tick of
# every channel), kept gzipped in modrender.trace.gz.
#   check_golden.sh [--trace MODRENDER MODULE] COMMAND...
#   e.g. check_golden.sh --trace build/modrender build/assets/music/demo_module.gits build/retrace
# A change that alters pictures, sound or the player on purpose updates
# frames.tsv, show.wav.sha256 or the trace in the same commit and says why.
# The trace is made again with
#   modrender MODULE -o x.wav --trace t.txt && gzip -9n < t.txt > tests/golden/modrender.trace.gz
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
usage() { echo "usage: check_golden.sh [--trace MODRENDER MODULE] COMMAND..." >&2; exit 2; }
modrender="" module=""
if [ "${1:-}" = "--trace" ]; then
  [ "$#" -ge 3 ] || usage
  modrender="$2" module="$3"
  shift 3
fi
[ "$#" -ge 1 ] || usage
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$@" --frame-table "$work/frames.tsv" --wav "$work/show.wav" > "$work/console.txt"

status=0
if ! cmp -s "$here/frames.tsv" "$work/frames.tsv"; then
  echo "frame table differs from tests/golden/frames.tsv; first differences:"
  diff "$here/frames.tsv" "$work/frames.tsv" | head -10
  status=1
fi
expected="$(cut -d' ' -f1 "$here/show.wav.sha256")"
actual="$(sha256sum "$work/show.wav" | cut -d' ' -f1)"
if [ "$expected" != "$actual" ]; then
  echo "sound differs: SHA-256 $actual, golden $expected"
  status=1
fi
[ "$status" -eq 0 ] && echo "frame table ($(($(wc -l < "$work/frames.tsv") - 1)) frames) and sound match the golden files"

if [ -n "$modrender" ]; then
  "$modrender" "$module" -o "$work/module.wav" --trace "$work/trace.txt" > /dev/null
  gzip -dc "$here/modrender.trace.gz" > "$work/golden.txt"
  if cmp -s "$work/golden.txt" "$work/trace.txt"; then
    echo "player trace ($(($(wc -l < "$work/trace.txt") - 1)) channel ticks) matches the golden trace"
  else
    # Which ticks and channels moved: the first changed lines, the golden one above the new one.
    changed="$(diff "$work/golden.txt" "$work/trace.txt" | grep -c '^[<>]' || true)"
    echo "player trace differs from tests/golden/modrender.trace.gz ($changed lines changed); first differences:"
    head -1 "$work/golden.txt" | sed 's/^# /         /'
    diff --old-line-format='golden:  %L' --new-line-format='now:     %L' --unchanged-line-format='' \
      "$work/golden.txt" "$work/trace.txt" | head -12 || true
    status=1
  fi
fi
exit "$status"
