#!/usr/bin/env bash
# The show's output, pinned: a fresh run's frame table (with every frame's hash)
# and the SHA-256 of its sound must equal the golden files beside this script.
#   check_golden.sh COMMAND...    e.g. check_golden.sh build/retrace
# A change that alters pictures or sound on purpose updates frames.tsv or
# show.wav.sha256 in the same commit and says why.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ "$#" -ge 1 ] || { echo "usage: check_golden.sh COMMAND..." >&2; exit 2; }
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
exit "$status"
