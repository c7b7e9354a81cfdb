#!/usr/bin/env bash
# The window's sound is the captured sound: played through a sound server (a
# private PulseAudio with a null sink, recorded from its monitor with parec)
# from --start 30, it is the --wav sound from the same start, sample for
# sample, with nothing dropped at launch. A gap of silence where the device
# ran dry (a loaded machine) is allowed: after it the sound goes on where it
# was, faded in; a skipped or changed sample is not.
#   window_sound.sh RETRACE
# Exits 77 (skipped) when Xvfb, xdotool, pulseaudio, parec or python3 are missing.
set -u

retrace=${1:?usage: window_sound.sh RETRACE}
retrace=$(readlink -f "$retrace")
# shellcheck source=xvfb_common.sh
. "$(dirname "${BASH_SOURCE[0]}")/xvfb_common.sh"
requireTools Xvfb xdotool pulseaudio parec pactl python3
startXvfb
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
cd "$work" || exit 1

# A sound server of our own, reached only through its socket.
mkdir -p "$work/pulse" && chmod 700 "$work/pulse"
export HOME=$work/pulse PULSE_RUNTIME_PATH=$work/pulse XDG_RUNTIME_DIR=$work/pulse
export PULSE_SERVER=unix:$work/pulse/socket
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm \
  -L "module-native-protocol-unix socket=$work/pulse/socket auth-anonymous=1" \
  -L "module-null-sink sink_name=retrace rate=44100 format=s16le channels=2" >"$work/pulse.log" 2>&1 &
pulsePid=$!
trap 'kill "$pulsePid" 2>/dev/null; [ -n "${recPid:-}" ] && kill "$recPid" 2>/dev/null; cleanup' EXIT
for _ in $(seq 50); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl info >/dev/null 2>&1 || { echo "skipped: the sound server did not start"; exit 77; }

"$retrace" --wav "$work/ref.wav" --start 30 >/dev/null || fail "the headless run failed"

parec -d retrace.monitor --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 >"$work/rec.raw" &
recPid=$!
sleep 0.5
SDL_AUDIODRIVER=pulseaudio RETRACE_TIMING_REPORT=1 "$retrace" --scale 1 --start 30 >"$work/show.out" 2>"$work/show.err" &
showPid=$!
sleep 5
window=$(xdotool search --onlyvisible --name '^retrace( |$)' 2>/dev/null | head -1)
if [ -n "$window" ]; then
  xdotool key --window "$window" Escape 2>/dev/null || xdotool key Escape
else
  fail "no window appeared"
  kill "$showPid"
fi
waitShow show
sleep 0.3
kill "$recPid"
wait "$recPid" 2>/dev/null
recPid=

python3 - "$work/ref.wav" "$work/rec.raw" <<'PY' || { fail "the window's sound is not the --wav sound"; cp "$work/ref.wav" "$work/rec.raw" /tmp/ 2>/dev/null; }
import array, sys

def frames(data):
    a = array.array('h')
    a.frombytes(data[: len(data) // 4 * 4])
    return [(a[i], a[i + 1]) for i in range(0, len(a), 2)]

wav = open(sys.argv[1], 'rb').read()
at = wav.index(b'data') + 8
ref = frames(wav[at:])
rec = frames(open(sys.argv[2], 'rb').read())
FADE = 220  # frames faded in wherever the sound starts afresh

# Where the recording holds the sound: a probe past the fade-in, found in the reference.
start = next((i for i, f in enumerate(rec) if f != (0, 0)), None)
if start is None:
    sys.exit('the recording is silent')
probe = start + FADE
key = rec[probe:probe + 256]
found = next((j for j in range(len(ref) - len(key)) if ref[j:j + len(key)] == key), None)
if found is None:
    sys.exit('the recorded sound is nowhere in the --wav sound')
first = found - (probe - start)  # the reference sample the recording's sound began at
print(f'the recording begins at --wav sample {first}')
if not 0 <= first <= FADE:
    sys.exit(f'the sound began at --wav sample {first}: the samples before it were dropped')

# Walk on: equal samples, or a gap of silence after which the sound goes on faded in.
r, f, gaps, equal = probe, found, 0, 0
while r < len(rec) and f < len(ref):
    if rec[r] == ref[f]:
        r += 1; f += 1; equal += 1
        continue
    g = r
    while g < len(rec) and rec[g] == (0, 0):
        g += 1
    if g == r or len(rec) - g < 2 * FADE:
        break
    # Past the fade-in the sound must go on at the sample the gap stopped it at
    # (give or take the fade's first, silent, sample).
    on = g + FADE + 8
    key = rec[on:on + 32]
    again = next((j for j in range(f, f + 2 * FADE) if ref[j:j + 32] == key), None)
    if again is None or abs((again - (on - g)) - f) > 1:
        break
    gaps += 1
    r, f = on, again
played = f - first
print(f'{equal} samples equal ({played / 44100:.2f} s of the show played), {gaps} gaps of silence')
if played < 2 * 44100:
    sys.exit(f'only {played} samples of the show were heard as they should be')
# What follows the last equal sample is the end: ESC, the program's way out
# (the cards fall silent), at most a few frames of the show, then silence.
sounding = [i for i in range(r, len(rec)) if rec[i] != (0, 0)]
if sounding and sounding[-1] - r > 44100 * 3 // 10:
    sys.exit(f'the sound goes on {(sounding[-1] - r) / 44100:.2f} s after it left the --wav sound at its sample {f}')
PY

grep -h "timing: audio" "$work/show.err"
if [ "$failures" -gt 0 ]; then
  tail -n 5 "$work/show.err" "$work/pulse.log"
  exit 1
fi
echo "ok: the window's sound through the sound server is the --wav sound"
exit 0
