#!/usr/bin/env bash
# The outputs of retrace and modrender against what can go wrong around them,
# each on a scratch folder of its own: outputs refused before the show, closed
# standard streams, standard output as an output, a FIFO, a symlink, owners and
# modes, a read-only or sticky folder, a file-size limit, signals mid-run, a
# closed reader, a folder renamed mid-run, two runs at once, and the options
# that name the outputs.
#   output_files.sh RETRACE MODRENDER MODULE
set -uo pipefail
retrace="$(realpath "$1")" modrender="$(realpath "$2")" module="$(realpath "$3")"
work="$(mktemp -d)"
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
short=(--esc-at-frame 400)   # ESC at frame 400: a run of a fraction of a second
root=0
[ "$(id -u)" -eq 0 ] && root=1

# Names a run left behind that are not its outputs.
leftovers() { find "$1" -name '.*.part-*' -o -name '*.part' | sed "s|^$work/||"; }
fresh() { rm -rf "${work:?}/$1"; mkdir -p "$work/$1"; echo "$work/$1"; }
# A copy of a program that the user nobody may run (the build tree may be private).
for_nobody() { cp "$1" "$work/$(basename "$1")-nobody" && chmod 755 "$work/$(basename "$1")-nobody" && echo "$work/$(basename "$1")-nobody"; }
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

# --- Refused before the show: status 2, one line, at once, nothing written. ---
# "Before the show": not one console line of the show was printed.
d="$(fresh refuse)"
mkdir "$d/folder" "$d/squat" "$d/sock" "$d/dangle"
mkdir "$d/squat/frame-000005.png"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$d/sock/frame-000005.png"
ln -s nowhere/x "$d/dangle/frame-000005.png"
long="$(printf 'n%.0s' $(seq 250))"  # a name that fits; its temporary name beside it does not
deep="$(printf 'd%.0s' $(seq 4100))" # longer than any path the system takes
refused() {  # ARGUMENTS EXPECTED
  local args="$1" expect="$2" start status took left
  start=$(date +%s%N)
  # shellcheck disable=SC2086
  (cd "$d" && "$retrace" $args > out.txt 2> err.txt)
  status=$? took=$((($(date +%s%N) - start) / 1000000))
  [ "$status" -eq 2 ] || fail "'${args:0:80}' gave status $status, not 2"
  grep -q -- "$expect" "$d/err.txt" || fail "'${args:0:80}' said '$(head -c 300 "$d/err.txt")', not '$expect'"
  [ "$(grep -c -v "^Try 'retrace --help'" "$d/err.txt")" -le 1 ] || fail "'${args:0:80}' said more than one line"
  [ ! -s "$d/out.txt" ] || fail "'${args:0:80}' was refused only after the show had begun"
  [ "$took" -lt 5000 ] || fail "'${args:0:80}' took $took ms to be refused"
  left="$(cd "$d" && ls -A | grep -v -x -e folder -e squat -e sock -e dangle -e out.txt -e err.txt)"
  [ -z "$left" ] || fail "'${args:0:80}' left $left"
  [ -z "$(leftovers "$d")" ] || fail "'${args:0:80}' left $(leftovers "$d")"
}
while IFS='|' read -r args expect; do
  refused "$args" "$expect"
done <<CASES
--wav x.wav --frames x.wav|name the same file
--video a.mp4 --wav a.mp4|name the same file
--frames f --frame-table f/frames.tsv|name the same file
--frame-table t.tsv --wav ./t.tsv|name the same file
--video out|has none
--video folder|Is a directory
--wav folder|Is a directory
--frame-table folder/|Is a directory
--wav nowhere/x.wav|No such file or directory
--frames squat|squat/frame-000005.png: Is a directory
--frames squat --frames-range 4:6|squat/frame-000005.png: Is a directory
--frames sock|sock/frame-000005.png: it is not a regular file
--frames dangle|dangle/frame-000005.png: folder dangle/nowhere: No such file
--wav $long|too long for a temporary name
--frames f/$deep|File name too long
CASES
# A squatter outside --frames-range is in nobody's way.
(cd "$d" && "$retrace" --frames squat --frames-range 0:2 --esc-at-frame 3 > /dev/null 2> err.txt) ||
  fail "a squatter outside --frames-range stopped the run: $(cat "$d/err.txt")"
rm -f "$d"/squat/frame-00000[012].png "$d/squat/frames.tsv"
if command -v ffmpeg > /dev/null; then
  # An unknown container; known ones that hold no H.264 picture; and those
  # that take one trial frame but not a stream of them, or not their copy.
  for name in show.unknownformat show.wav show.flac show.png show.jpg show.bmp show.avi; do
    refused "--video $name" "cannot write $name: ffmpeg cannot write an H.264 and AAC video"
  done
  # ffmpeg's own lines only when asked for.
  (cd "$d" && "$retrace" --video show.png --verbose > /dev/null 2> err.txt)
  [ "$(wc -l < "$d/err.txt")" -gt 1 ] || fail "--verbose did not show ffmpeg's messages: $(cat "$d/err.txt")"
fi
# An ffmpeg that fails names its cause in its own words; the one line says it as ours.
mkdir -p "$work/fake"
while IFS='|' read -r says expect; do
  printf '#!/bin/sh\necho "[mp4 @ 0x1] %s" >&2\nexit 1\n' "$says" > "$work/fake/ffmpeg"
  chmod +x "$work/fake/ffmpeg"
  PATH="$work/fake:$PATH" refused "--video show.mp4" "$expect"
done <<CASES
av_interleaved_write_frame(): No space left on device|cannot write show.mp4: No space left on device
Error opening output file: Read-only file system|cannot write show.mp4: Read-only file system
Unknown encoder 'libx264'|cannot write show.mp4: ffmpeg cannot write an H.264 and AAC video in a '.mp4' file
CASES
# A frames folder the run made goes again when the run fails before writing into it.
(cd "$d" && "$retrace" --frames made/sub --frames-range 5000:5001 --wav /dev/full > /dev/null 2> err.txt)
status=$?
[ "$status" -eq 1 ] && [ ! -e "$d/made" ] || fail "a failed run kept the folder it made: status $status, $(ls -A "$d")"
# Another user's file in a sticky folder is not ours to replace.
if [ "$root" -eq 1 ]; then
  sticky="$(fresh sticky)"
  chmod 1777 "$sticky"
  echo theirs > "$sticky/theirs.wav"
  chmod 666 "$sticky/theirs.wav"
  "${as_nobody[@]}" "$(for_nobody "$retrace")" --wav "$sticky/theirs.wav" > "$work/out.txt" 2> "$work/err.txt"
  status=$?
  [ "$status" -eq 2 ] && grep -q "sticky folder" "$work/err.txt" && [ ! -s "$work/out.txt" ] ||
    fail "another user's file in a sticky folder: status $status, '$(cat "$work/err.txt")'"
  [ "$(cat "$sticky/theirs.wav")" = theirs ] && [ -z "$(leftovers "$sticky")" ] || fail "the sticky folder changed"
fi

# --- A closed standard input, output or error: clean outputs, status 0. ---
d="$(fresh closed)"
for fd in 0 1 2; do
  case "$fd" in
    0) (cd "$d" && "$retrace" --frame-table t0.tsv --wav a0.wav "${short[@]}" > /dev/null <&-) ;;
    1) (cd "$d" && "$retrace" --frame-table t1.tsv --wav a1.wav "${short[@]}" >&-) ;;
    2) (cd "$d" && "$retrace" --frame-table t2.tsv --wav a2.wav "${short[@]}" > /dev/null 2>&-) ;;
  esac
  status=$?
  [ "$status" -eq 0 ] || fail "closed descriptor $fd: status $status"
  [ "$(head -c 5 "$d/t$fd.tsv")" = frame ] || fail "closed descriptor $fd: the table starts '$(head -c 12 "$d/t$fd.tsv")'"
  # The WAV is exactly as long as its header says, and nothing but sound.
  size="$(stat -c %s "$d/a$fd.wav")" counted="$(od -An -tu4 -j40 -N4 "$d/a$fd.wav" | tr -d ' ')"
  [ "$size" -eq $((counted + 44)) ] || fail "closed descriptor $fd: a WAV of $size bytes counts $counted"
  ! grep -q -a quobrix "$d/a$fd.wav" "$d/t$fd.tsv" || fail "closed descriptor $fd: console text in an output"
done
"$modrender" "$module" -o "$d/m.wav" --seconds 1 --trace "$d/m.tr" >&- 2>&-
status=$?
[ "$status" -eq 0 ] && [ "$(stat -c %s "$d/m.wav")" -eq $((44100 * 4 + 44)) ] && ! grep -q -a modrender "$d/m.wav" "$d/m.tr" ||
  fail "modrender with standard output and error closed: status $status"

# --- Standard output as an output: the console lines go to standard error. ---
d="$(fresh stdout)"
"$retrace" --wav /dev/stdout "${short[@]}" 2> "$d/err.txt" | cat > "$d/piped.wav"
[ "$(head -c 4 "$d/piped.wav")" = RIFF ] || fail "--wav /dev/stdout into a pipe starts '$(head -c 12 "$d/piped.wav")'"
! grep -q -a quobrix "$d/piped.wav" || fail "--wav /dev/stdout into a pipe holds console text"
grep -q quobrix "$d/err.txt" || fail "--wav /dev/stdout: the console lines went nowhere"
# Standard error on the same pipe too: the console lines go nowhere rather than into the WAV.
"$retrace" --wav /dev/stdout "${short[@]}" 2>&1 | cat > "$d/both.wav"
size="$(stat -c %s "$d/both.wav")" counted="$(od -An -tu4 -j40 -N4 "$d/both.wav" | tr -d ' ')"
[ "$(head -c 4 "$d/both.wav")" = RIFF ] && ! grep -q -a quobrix "$d/both.wav" && [ "$size" -gt 100000 ] ||
  fail "--wav /dev/stdout 2>&1 into a pipe: $size bytes starting '$(head -c 12 "$d/both.wav")'"
rows="$("$retrace" --frame-table /dev/stdout "${short[@]}" 2> /dev/null | grep -c -v -P '^\d+\t')"
[ "$rows" -eq 1 ] || fail "--frame-table /dev/stdout into a pipe holds $((rows - 1)) lines that are not rows"
# Standard output on the very file an output replaces: that file holds the table alone.
(cd "$d" && "$retrace" --frame-table t.tsv "${short[@]}" > t.tsv 2> err.txt)
[ "$(head -c 5 "$d/t.tsv")" = frame ] && ! grep -q quobrix "$d/t.tsv" && grep -q quobrix "$d/err.txt" ||
  fail "--frame-table t.tsv > t.tsv: the table starts '$(head -c 12 "$d/t.tsv")'"
"$modrender" "$module" -o /dev/stdout --seconds 1 2> "$d/err.txt" | cat > "$d/m.wav"
[ "$(stat -c %s "$d/m.wav")" -eq $((44100 * 4 + 44)) ] && grep -q -- "-> /dev/stdout" "$d/err.txt" ||
  fail "modrender -o /dev/stdout: $(stat -c %s "$d/m.wav") bytes, '$(cat "$d/err.txt")'"
"$modrender" "$module" -o /dev/stdout --seconds 1 2>&1 | cat > "$d/m.wav"
[ "$(stat -c %s "$d/m.wav")" -eq $((44100 * 4 + 44)) ] || fail "modrender -o /dev/stdout 2>&1: $(stat -c %s "$d/m.wav") bytes"
# A reader of standard output that goes away ends every kind of run as SIGPIPE does.
for args in "--headless" "--frame-table /dev/stdout" "--wav /dev/stdout"; do
  # shellcheck disable=SC2086
  (cd "$d" && "$retrace" $args 2> /dev/null | head -c 100 > /dev/null; exit "${PIPESTATUS[0]}")
  status=$?
  [ "$status" -eq 141 ] || fail "'$args' into a reader that went away: status $status, not 141"
done
[ -z "$(leftovers "$d")" ] || fail "a reader that went away left $(leftovers "$d")"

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

# --- A symlink is followed; the link stays; modes, owners and groups stay. ---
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
if [ "$root" -eq 1 ]; then
  # Root replacing another user's file gives it back to that user.
  echo theirs > "$d/theirs.tsv"
  chown nobody:nogroup "$d/theirs.tsv"
  chmod 640 "$d/theirs.tsv"
  "$retrace" --frame-table "$d/theirs.tsv" "${short[@]}" > /dev/null || fail "root replacing another user's file"
  [ "$(stat -c '%U %G %a' "$d/theirs.tsv")" = "nobody nogroup 640" ] && head -1 "$d/theirs.tsv" | grep -q '^frame' ||
    fail "root's replacement of nobody's file is $(stat -c '%U %G %a' "$d/theirs.tsv")"
fi
[ -z "$(leftovers "$d")" ] || fail "left $(leftovers "$d")"

# --- A device node the test makes itself: bytes in place, and a full one fails. ---
if [ "$root" -eq 1 ] && mknod "$work/full" c 1 7 2> /dev/null; then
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
if [ "$root" -eq 1 ]; then
  as=("${as_nobody[@]}")
  readonly_retrace="$(for_nobody "$retrace")"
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
if command -v ffmpeg > /dev/null; then
  # The video's encoders meet the limit: one line naming it, not ffmpeg's.
  (ulimit -f 2000 && "$retrace" --video "$d/v.mp4" > /dev/null 2> "$d/err.txt")
  status=$?
  [ "$status" -eq 1 ] && [ "$(wc -l < "$d/err.txt")" -eq 1 ] && grep -q "cannot write .*v.mp4: File too large" "$d/err.txt" ||
    fail "a video larger than the limit: status $status, $(head -3 "$d/err.txt")"
  [ ! -e "$d/v.mp4" ] && [ -z "$(leftovers "$d")" ] || fail "a failed video left $(ls -A "$d")"
fi

# A real full disk where a private mount is allowed (root): a 1 MB tmpfs in a mount namespace of
# our own, so nothing outside this test sees it.
if [ "$root" -eq 1 ] && command -v unshare > /dev/null; then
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

# --- Signals: every temporary goes, finished frames stay, ffmpeg goes, 128 + signal. ---
has_ffmpeg=0
command -v ffmpeg > /dev/null && has_ffmpeg=1
# SIGNAL WHEN OUTPUTS...: WHEN is "mid" (once frame 300 is written, or soon) or "start" (at once).
signal_run() {
  local signal="$1" when="$2" d status expected children
  shift 2
  d="$(fresh "signal-$signal-$when-$(echo "$*" | tr -dc 'a-z')")"
  # The shell starts a background job with SIGINT and SIGQUIT ignored, which
  # retrace keeps; env gives them back their usual action.
  env --default-signal=INT,QUIT -C "$d" "$retrace" "$@" > /dev/null 2>&1 &
  local run=$!
  if [ "$when" = mid ]; then
    for _ in $(seq 400); do
      { [ -e "$d/frames/frame-000300.png" ] || { [[ "$*" != *--frames* ]] && [ -n "$(leftovers "$d")" ]; }; } && break
      sleep 0.025
    done
    [[ "$*" == *--video* ]] && sleep 0.3  # both encoders running
  fi
  children="$(pgrep -P "$run" | tr '\n' ' ')"
  kill -s "$signal" "$run"
  wait "$run"
  status=$? expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || fail "SIG$signal ($when, $*): status $status, not $expected"
  [ -z "$(leftovers "$d")" ] || fail "SIG$signal ($when, $*) left $(leftovers "$d")"
  [ ! -e "$d/x.wav" ] && [ ! -e "$d/t.tsv" ] && [ ! -e "$d/v.mp4" ] && [ ! -e "$d/frames/frames.tsv" ] ||
    fail "SIG$signal ($when, $*) left an unfinished output"
  for child in $children; do
    ! kill -0 "$child" 2> /dev/null || { fail "SIG$signal ($when, $*) left its child $child running"; kill -9 "$child"; }
  done
  if [ "$when" = mid ] && [[ "$*" == *--frames* ]]; then
    ls "$d/frames" | grep -q frame-000300.png || fail "SIG$signal: the finished frames are gone"
    for png in "$d"/frames/*.png; do
      [ "$(tail -c 8 "$png" | head -c 4)" = IEND ] || fail "SIG$signal left a cut frame $png"
    done
  fi
  if [ "$when" = start ]; then
    [ -z "$(ls -A "$d")" ] || fail "SIG$signal at once ($*) left $(ls -A "$d")"
  fi
}
all=(--frames frames --wav x.wav --frame-table t.tsv)
[ "$has_ffmpeg" -eq 1 ] && all+=(--video v.mp4)
for signal in TERM INT HUP QUIT; do
  signal_run "$signal" mid "${all[@]}"
done
# At once, before the handlers may be in place (SIGINT and SIGQUIT could meet
# env still ignoring them): nothing made, nothing left.
for signal in TERM HUP; do
  signal_run "$signal" start "${all[@]}"
done
# Started ignoring SIGHUP (nohup), a capture goes on through it.
d="$(fresh nohup)"
(cd "$d" && exec nohup "$retrace" --wav x.wav --esc-at-frame 1500 > /dev/null 2>&1) &
run=$!
for _ in $(seq 200); do [ -n "$(leftovers "$d")" ] && break; sleep 0.02; done
kill -s HUP "$run"
wait "$run"
status=$?
[ "$status" -eq 0 ] && [ -s "$d/x.wav" ] || fail "a run under nohup was ended by SIGHUP: status $status"

for signal in HUP QUIT; do
  signal_run "$signal" mid --wav x.wav
  signal_run "$signal" mid --frame-table t.tsv
  [ "$has_ffmpeg" -eq 1 ] && signal_run "$signal" mid --video v.mp4
done
# modrender's pair of outputs, mid-render.
d="$(fresh signal-modrender)"
"$modrender" "$module" -o "$d/m.wav" --trace "$d/m.tr" --loops 360000 > /dev/null 2>&1 &
run=$!
for _ in $(seq 200); do [ -n "$(leftovers "$d")" ] && break; sleep 0.02; done
sleep 0.2
kill -s HUP "$run"
wait "$run"
status=$?
[ "$status" -eq 129 ] && [ -z "$(ls -A "$d")" ] || fail "modrender on SIGHUP: status $status, left $(ls -A "$d")"

# --- The frames folder renamed mid-run: the run stops, and no temporary stays behind. ---
d="$(fresh renamed)"
(cd "$d" && exec "$retrace" --frames frames > /dev/null 2> err.txt) &
run=$!
for _ in $(seq 400); do [ -e "$d/frames/frame-000200.png" ] && break; sleep 0.025; done
mv "$d/frames" "$d/moved"
wait "$run"
status=$?
[ "$status" -eq 1 ] && grep -q "cannot write frames/frame-" "$d/err.txt" || fail "a renamed frames folder: status $status, $(cat "$d/err.txt")"
[ -z "$(leftovers "$d")" ] || fail "a renamed frames folder kept $(leftovers "$d")"

# --- modrender's WAV and trace appear together or not at all. ---
d="$(fresh pair)"
for args in "-o /dev/full --trace $d/t.tr" "-o $d/x.wav --trace /dev/full"; do
  # shellcheck disable=SC2086
  "$modrender" "$module" $args > /dev/null 2> "$d/err.txt"
  status=$?
  [ "$status" -eq 1 ] && [ "$(wc -l < "$d/err.txt")" -eq 1 ] && grep -q "cannot write /dev/full: No space left" "$d/err.txt" ||
    fail "modrender $args: status $status, '$(cat "$d/err.txt")'"
  [ -z "$(ls -A "$d" | grep -v -x err.txt)" ] || fail "modrender $args left $(ls -A "$d")"
done

# --- The options that name the outputs, and the numbers beside them. ---
d="$(fresh options)"
while IFS='|' read -r program args expect; do
  # shellcheck disable=SC2086
  (cd "$d" && "${!program}" $args > out.txt 2> err.txt)
  status=$?
  [ "$status" -eq 2 ] && grep -q -- "$expect" "$d/err.txt" ||
    fail "$program $args: status $status, '$(head -1 "$d/err.txt")', not '$expect'"
  [ -z "$(ls -A "$d" | grep -v -x -e out.txt -e err.txt)" ] || fail "$program $args left $(ls -A "$d")"
done <<CASES
retrace|--wav a.wav --wav b.wav|--wav is given twice
retrace|--frames a --frames b|--frames is given twice
retrace|--frame-table a --frame-table b|--frame-table is given twice
retrace|--video a.mp4 --video b.mp4|--video is given twice
retrace|--help --wav a.wav|--help takes no other arguments
retrace|--headless --version|--version takes no other arguments
retrace|-h -h|-h takes no other arguments
retrace|--wav --headless|not '--headless'
retrace|--frames-range 0:6049 --frames f|last frame, 6048
retrace|--esc-at-frame 4294967296|4294967295
retrace|--esc-at-frame 0x10|4294967295
retrace|--start 0x10|--start wants seconds
modrender|$module -o a.wav -o b.wav|-o is given twice
modrender|$module -o a.wav --trace a.tr --trace b.tr|--trace is given twice
modrender|--help $module|--help takes no other arguments
modrender|$module -o a.wav --loops 0x10|--loops needs a whole number from 1 to 360000
modrender|$module -o a.wav --loops 360001|--loops needs a whole number from 1 to 360000
modrender|$module -o a.wav --loops 0|--loops needs a whole number from 1 to 360000
modrender|$module -o a.wav --seconds 0x10|--seconds needs seconds from one sample
modrender|$module -o a.wav --seconds inf|--seconds needs seconds from one sample
modrender|$module -o a.wav --seconds 0.00002|--seconds needs seconds from one sample
modrender|$module -o a.wav --seconds 3600.1|--seconds needs seconds from one sample
CASES
# Numbers with a leading space (quoted, so they reach the program as one argument).
"$modrender" "$module" -o "$d/a.wav" --loops " 5" > /dev/null 2>&1
[ $? -eq 2 ] || fail "modrender took --loops ' 5'"
"$retrace" --start " 5" > /dev/null 2>&1
[ $? -eq 2 ] || fail "retrace took --start ' 5'"
# One sample is the shortest render there is, and it is exact.
"$modrender" "$module" -o "$d/one.wav" --seconds 0.0000227 > /dev/null 2>&1 &&
  [ "$(stat -c %s "$d/one.wav")" -eq 48 ] || fail "--seconds of one sample gave $(stat -c %s "$d/one.wav" 2> /dev/null) bytes"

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
