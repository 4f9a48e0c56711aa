#!/bin/sh
# Remakes the binary fixtures of the golden pages. Needs ffmpeg; the tests only read what
# this leaves here.
#
#   wide.png     a 400x100 picture, wider than the column the pages give it
#   small.png    a 16x16 picture for inline use
#   clip.gif     two 1280x720 frames, the first red
#   broken.mp4   an MP4 header with nothing decodable after it
set -eu
cd "$(dirname "$0")"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

ff -f lavfi -i "color=c=blue:size=400x100" -frames:v 1 -pix_fmt rgb24 wide.png
ff -f lavfi -i "color=c=yellow:size=16x16" -frames:v 1 -pix_fmt rgb24 small.png
ff -f lavfi -i "color=c=red:size=1280x720:rate=2" -frames:v 2 clip.gif
printf '\000\000\000\030ftypisom\000\000\002\000isomiso2\000\000\000\010free' > broken.mp4
