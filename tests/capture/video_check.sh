#!/usr/bin/env bash
# --video: 1280x800 H.264 at 70.086 frames a second with the sound, each
# frame the demo's picture enlarged four times (compared, after shrinking it
# back, with the same frame's PNG: only the encoder's small losses differ).
#   video_check.sh RETRACE
set -euo pipefail
retrace="$(realpath "$1")"
command -v ffmpeg > /dev/null && command -v ffprobe > /dev/null || { echo "no ffmpeg here"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$retrace" --video show.mp4 --frames frames --frames-range 1000:1000 --esc-at-frame 1100 > /dev/null
status=0
video="$(ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height,r_frame_rate -of csv=p=0 show.mp4)"
[ "$video" = "h264,1280,800,125875/1796" ] || { echo "video stream: $video"; status=1; }
audio="$(ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 show.mp4)"
[ "$audio" = "aac,44100,2" ] || { echo "sound stream: $audio"; status=1; }
ffmpeg -v error -i show.mp4 -vf "select=eq(n\,1000),scale=320:200:flags=neighbor" -frames:v 1 -pix_fmt rgb24 -f rawvideo video.rgb
ffmpeg -v error -i frames/frame-001000.png -pix_fmt rgb24 -f rawvideo png.rgb
# Mean absolute difference per colour byte, and the share of bytes off by more than 24.
read -r mean far < <(cmp -l video.rgb png.rgb | awk -v n="$(stat -c %s png.rgb)" '
  function octal(s,  v, i) { v = 0; for (i = 1; i <= length(s); i++) v = v * 8 + substr(s, i, 1); return v }
  { a = octal($2); b = octal($3); d = a > b ? a - b : b - a; sum += d; if (d > 24) far++ }
  END { printf "%.2f %.4f\n", sum / n, far / n }')
awk -v m="$mean" -v f="$far" 'BEGIN { exit !(m < 6 && f < 0.05) }' || { echo "frame 1000 differs: mean $mean, far $far"; status=1; }
[ "$status" -eq 0 ] && echo "video: $video; sound: $audio; frame 1000 within $mean on average"
exit "$status"
