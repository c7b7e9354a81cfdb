#!/usr/bin/env bash
# The headless outputs against what can go wrong around them, each on a
# scratch folder of its own: a FIFO, a symlink, a read-only folder, a file-size
# limit, signals mid-run, a closed standard output, two runs at once, and
# outputs refused before the show.
#   output_files.sh RETRACE
set -uo pipefail
retrace="$(realpath "$1")"
work="$(mktemp -d)"
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
short=(--esc-at-frame 400)   # ESC at frame 400: a run of a fraction of a second

# Names a run left behind that are not its outputs.
leftovers() { find "$1" -name '.*.part-*' -o -name '*.part' | sed "s|^$work/||"; }
fresh() { rm -rf "$work/$1"; mkdir -p "$work/$1"; echo "$work/$1"; }

# --- Refused before the show: status 2, one message, nothing written. ---
d="$(fresh refuse)"
mkdir "$d/folder"
while IFS='|' read -r args expect; do
  # shellcheck disable=SC2086
  (cd "$d" && "$retrace" $args > out.txt 2> err.txt)
  status=$?
  [ "$status" -eq 2 ] || fail "'$args' gave status $status, not 2"
  grep -q -- "$expect" "$d/err.txt" || fail "'$args' said '$(cat "$d/err.txt")', not '$expect'"
  left="$(cd "$d" && ls -A | grep -v -x -e folder -e out.txt -e err.txt)"
  [ -z "$left" ] || fail "'$args' left $left"
done <<'EOF'
--wav x.wav --frames x.wav|name the same file
--video a.mp4 --wav a.mp4|name the same file
--frames f --frame-table f/frames.tsv|name the same file
--frame-table t.tsv --wav ./t.tsv|name the same file
--video out|has none
--video folder|Is a directory
--wav folder|Is a directory
--frame-table folder/|Is a directory
--wav nowhere/x.wav|No such file or directory
--wav --headless|not '--headless'
--frames-range 0:6049 --frames f|last frame, 6048
--esc-at-frame 4294967296|4294967295
EOF
if command -v ffmpeg > /dev/null; then
  # An unknown container, and known ones that hold no H.264 picture.
  for name in show.unknownformat show.wav show.flac; do
    (cd "$d" && "$retrace" --video "$name" 2> err.txt)
    [ $? -eq 2 ] && grep -q "cannot write $name" "$d/err.txt" || fail "--video $name was not refused: $(cat "$d/err.txt")"
  done
  [ -z "$(leftovers "$d")" ] && [ ! -e "$d/show.wav" ] || fail "the container check left $(ls -A "$d")"
fi

# --- A FIFO streams: read by us while --wav writes it; it stays a FIFO. ---
d="$(fresh fifo)"
mkfifo "$d/sound"
cat "$d/sound" > "$d/got.wav" &
reader=$!
"$retrace" --wav "$d/sound" "${short[@]}" > /dev/null 2> "$d/err.txt" || fail "--wav FIFO: $(cat "$d/err.txt")"
wait "$reader"
[ -p "$d/sound" ] || fail "the FIFO was replaced"
[ "$(head -c4 "$d/got.wav")" = RIFF ] && [ "$(stat -c %s "$d/got.wav")" -gt 100000 ] || fail "the FIFO did not carry a WAV"
# A reader that goes away is a failed write, named.
mkfifo "$d/closing"
head -c 100 "$d/closing" > /dev/null &
"$retrace" --wav "$d/closing" > /dev/null 2> "$d/err.txt"
status=$?
wait
[ "$status" -eq 1 ] && grep -q "cannot write .*closing: Broken pipe" "$d/err.txt" || fail "a closed FIFO: status $status, '$(cat "$d/err.txt")'"

# A pipe named through /proc's links (/dev/stdout here is the test's own pipe) is written in place too.
rows="$("$retrace" --frame-table /dev/stdout "${short[@]}" | grep -c -P '^\d+\t')"
[ "$rows" -gt 400 ] || fail "--frame-table /dev/stdout into a pipe gave $rows rows"

# --- A symlink is followed; the link stays; modes stay. ---
d="$(fresh links)"
echo old > "$d/real.tsv"
chmod 600 "$d/real.tsv"
ln -s real.tsv "$d/link.tsv"
ln -s missing.tsv "$d/dangling.tsv"
"$retrace" --frame-table "$d/link.tsv" "${short[@]}" > /dev/null || fail "--frame-table through a symlink"
"$retrace" --frame-table "$d/dangling.tsv" "${short[@]}" > /dev/null || fail "--frame-table through a dangling symlink"
[ -L "$d/link.tsv" ] && [ -L "$d/dangling.tsv" ] || fail "a symlink was replaced"
head -1 "$d/real.tsv" | grep -q '^frame' || fail "the symlink's target was not written"
head -1 "$d/missing.tsv" | grep -q '^frame' || fail "the dangling symlink's target was not made"
[ "$(stat -c %a "$d/real.tsv")" = 600 ] || fail "a mode-600 file came back $(stat -c %a "$d/real.tsv")"
(umask 027 && "$retrace" --frame-table "$d/new.tsv" "${short[@]}" > /dev/null)
[ "$(stat -c %a "$d/new.tsv")" = 640 ] || fail "a new file under umask 027 is $(stat -c %a "$d/new.tsv")"
[ -z "$(leftovers "$d")" ] || fail "left $(leftovers "$d")"

# --- A device node the test makes itself: bytes in place, and a full one fails. ---
if [ "$(id -u)" -eq 0 ] && mknod "$work/full" c 1 7 2> /dev/null; then
  "$retrace" --headless > "$work/full" 2> "$work/err.txt"
  status=$?
  [ "$status" -ne 0 ] && grep -q "standard output: No space left" "$work/err.txt" || fail "stdout on a full device: status $status"
  "$retrace" --wav "$work/full" > /dev/null 2> "$work/err.txt"
  status=$?
  [ "$status" -eq 1 ] && grep -q "No space left" "$work/err.txt" || fail "--wav on a full device: status $status"
  [ -c "$work/full" ] || fail "the device node was replaced"
  rm -f "$work/full"
fi

# --- A read-only folder, as a user who cannot write it. ---
d="$(fresh readonly)"
chmod 555 "$d"
as=() readonly_retrace="$retrace"
if [ "$(id -u)" -eq 0 ]; then
  as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  # A copy in the scratch folder, which nobody may enter even when the build tree is private.
  readonly_retrace="$work/retrace-copy"
  cp "$retrace" "$readonly_retrace"
  chmod 755 "$readonly_retrace"
fi
"${as[@]}" "$readonly_retrace" --wav "$d/x.wav" > /dev/null 2> "$work/err.txt"
status=$?
[ "$status" -eq 2 ] && grep -q "cannot write $d/x.wav: folder $d: Permission denied" "$work/err.txt" ||
  fail "read-only folder: status $status, '$(cat "$work/err.txt")'"
"${as[@]}" "$readonly_retrace" --frames "$d/frames" > /dev/null 2> "$work/err.txt"
[ $? -eq 2 ] || fail "frames into a read-only folder were not refused"
[ -z "$(ls -A "$d")" ] || fail "the read-only folder got $(ls -A "$d")"
chmod 755 "$d"

# --- A file-size limit stands for the full disk: one message, stopped, nothing left. ---
d="$(fresh full)"
(ulimit -f 64 && "$retrace" --frames "$d/frames" --wav "$d/x.wav" > /dev/null 2> "$d/err.txt")
status=$?
[ "$status" -eq 1 ] || fail "a full disk gave status $status"
[ "$(wc -l < "$d/err.txt")" -eq 1 ] && grep -q "cannot write .*: File too large" "$d/err.txt" ||
  fail "a full disk said: $(head -3 "$d/err.txt")"
[ ! -e "$d/x.wav" ] && [ ! -e "$d/frames/frames.tsv" ] || fail "a full disk left a half output"
[ -z "$(leftovers "$d")" ] || fail "a full disk left $(leftovers "$d")"
(ulimit -f 8 && "$retrace" --frames "$d/small" > /dev/null 2> "$d/err.txt")
[ $? -eq 1 ] && [ "$(wc -l < "$d/err.txt")" -eq 1 ] && grep -q "cannot write .*frame.*: File too large" "$d/err.txt" ||
  fail "frames larger than the limit: $(head -3 "$d/err.txt")"
[ -z "$(leftovers "$d")" ] || fail "a failed frame left $(leftovers "$d")"

# A real full disk where a private mount is allowed (root): a 1 MB tmpfs in a mount namespace of
# our own, so nothing outside this test sees it.
if [ "$(id -u)" -eq 0 ] && command -v unshare > /dev/null; then
  d="$(fresh tmpfs)"
  unshare -m bash -c '
    mount -t tmpfs -o size=1m none "$1" 2> /dev/null || exit 77
    cd "$1" || exit 1
    "$2" --frames frames --wav x.wav > /dev/null 2> "$3/err.txt"
    echo "$?" > "$3/status"
    { ls -A frames; ls -A .; } > "$3/names" 2> /dev/null
  ' _ "$d" "$retrace" "$work"
  if [ -f "$work/status" ]; then
    [ "$(cat "$work/status")" -eq 1 ] || fail "a full tmpfs gave status $(cat "$work/status")"
    [ "$(wc -l < "$work/err.txt")" -eq 1 ] && grep -q "cannot write .*: No space left on device" "$work/err.txt" ||
      fail "a full tmpfs said: $(head -3 "$work/err.txt")"
    ! grep -q -e '\.part-' -e '^x\.wav$' -e '^frames\.tsv$' "$work/names" || fail "a full tmpfs left: $(tr '\n' ' ' < "$work/names")"
    rm -f "$work/status" "$work/err.txt" "$work/names"
  fi
fi

# --- Signals mid-run: every temporary goes, finished frames stay, 128 + signal. ---
outputs=(--frames frames --wav x.wav --frame-table t.tsv)
command -v ffmpeg > /dev/null && outputs+=(--video v.mp4)
for signal in TERM INT; do
  d="$(fresh "signal-$signal")"
  (cd "$d" && exec "$retrace" "${outputs[@]}" > /dev/null 2>&1) &
  run=$!
  for _ in $(seq 400); do [ -e "$d/frames/frame-000300.png" ] && break; sleep 0.025; done
  kill -s "$signal" "$run"
  wait "$run"
  status=$?
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || fail "SIG$signal: status $status, not $expected"
  [ -z "$(leftovers "$d")" ] || fail "SIG$signal left $(leftovers "$d")"
  [ ! -e "$d/x.wav" ] && [ ! -e "$d/t.tsv" ] && [ ! -e "$d/v.mp4" ] && [ ! -e "$d/frames/frames.tsv" ] ||
    fail "SIG$signal left an unfinished output"
  ls "$d/frames" | grep -q frame-000300.png || fail "SIG$signal: the finished frames are gone"
  for png in "$d"/frames/*.png; do
    [ "$(tail -c 8 "$png" | head -c 4)" = IEND ] || fail "SIG$signal left a cut frame $png"
  done
done

# --- Standard output closed by its reader: as SIGPIPE, nothing left. ---
d="$(fresh pipe)"
(cd "$d" && "$retrace" --wav x.wav | head -c5 > /dev/null; exit "${PIPESTATUS[0]}")
status=$?
[ "$status" -eq 141 ] || fail "a closed standard output gave status $status"
[ -z "$(ls -A "$d")" ] || fail "a closed standard output left $(ls -A "$d")"

# --- Two runs to the same file: the last to finish wins with its own whole file. ---
d="$(fresh twice)"
"$retrace" --wav "$d/long.wav" > /dev/null
"$retrace" --wav "$d/short.wav" --esc-at-frame 3000 > /dev/null
"$retrace" --wav "$d/same.wav" > /dev/null & a=$!
"$retrace" --wav "$d/same.wav" --esc-at-frame 3000 > /dev/null & b=$!
wait "$a" || fail "the first of two runs failed"
wait "$b" || fail "the second of two runs failed"
cmp -s "$d/same.wav" "$d/long.wav" || cmp -s "$d/same.wav" "$d/short.wav" || fail "two runs blended their files"
[ -z "$(leftovers "$d")" ] || fail "two runs left $(leftovers "$d")"

[ "$failures" -eq 0 ] && echo "every output fault handled"
exit $((failures > 0))
