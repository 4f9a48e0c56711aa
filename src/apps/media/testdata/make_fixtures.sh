#!/bin/sh
# Remakes the player's clip fixtures with ffmpeg (libx264 for the H.264 one); the tests only
# read what this leaves here. ffprobe's view of each is checked at the end.
#
#   ten.gif      ten 20x10 frames at 10 a second (1 s): five red, then five blue
#   four.mov     four 32x16 Motion JPEG samples at 4 a second (1 s) in a QuickTime file (the
#                MP4 family; plain MP4 would tag them mp4v): white, red, green, blue
#   cabac.mp4    one 32x16 CABAC H.264 frame (high profile), which the decoder refuses
set -eu
cd "$(dirname "$0")"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

ff -f lavfi -i "color=c=red:s=20x10:r=10:d=0.5,format=rgb24[a];color=c=blue:s=20x10:r=10:d=0.5,format=rgb24[b];[a][b]concat=n=2:v=1" \
    -frames:v 10 -gifflags 0 ten.gif
tmp=$(mktemp -d)
i=0
for c in white red lime blue; do
    ff -f lavfi -i "color=c=$c:s=32x16" -frames:v 1 "$tmp/f$i.png"
    i=$((i + 1))
done
ff -framerate 4 -i "$tmp/f%d.png" -c:v mjpeg -q:v 2 -pix_fmt yuvj420p -an -f mov four.mov
rm -r "$tmp"
ff -f lavfi -i "testsrc=size=32x16:rate=10" -frames:v 1 -c:v libx264 -profile:v high \
    -pix_fmt yuv420p -x264-params cabac=1 -an cabac.mp4

# Expected: "ten.gif gif 20x10 10 frames 1.000000", "four.mov mjpeg 32x16 4 frames 1.000000",
# "cabac.mp4 h264 32x16 1 frames 0.100000".
for f in ten.gif four.mov cabac.mp4; do
    ffprobe -v error -count_frames -select_streams v:0 -show_entries \
        stream=codec_name,width,height,nb_read_frames:format=duration -of csv=p=0 "$f" |
        tr '\n' ' ' | awk -v f="$f" '{ split($1, s, ","); print f, s[1], s[2] "x" s[3], s[4], "frames", $2 }'
done
