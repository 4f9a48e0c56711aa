#!/bin/sh
# Remakes the clip fixtures from scratch. Needs ffmpeg (with libx264, libx265 and aac),
# gifsicle and apngasm; the tests only read what this leaves here.
#
#   frame0..2.png   three 16x12 source frames: a test pattern, then a blue box, then a
#                   green box added, so that each frame changes only part of the last
#   frame0..2.gif   the same frames as single GIFs
#   anim.gif        gifsicle's optimised animation of the GIFs, delays 5, 5 and 0
#   anim.png        apngasm's animation of the PNGs, 3/30 s a frame
#   frame0.jpg, frame2.jpg  two of the frames as JPEGs
#   two.mjpeg       the two JPEGs back to back
#   mjpeg.mov       the three frames as Motion JPEG samples, 10 a second
#   avc_cavlc.mp4   three intra-only CAVLC H.264 frames of 32x16 (baseline profile)
#   avc_cabac.mp4   one CABAC H.264 frame of 32x16 (high profile)
#   avc_8x8.mp4     one CAVLC H.264 frame of 32x16 with the 8x8 transform (high profile)
#   avc_p.mp4       three CAVLC H.264 frames of 32x16, the last two P pictures (baseline)
#   hevc.mp4        one H.265 frame
#   audio.mp4       a tenth of a second of AAC and no video
#   *.rgba          ffmpeg's decoding of anim.gif, anim.png and two.mjpeg: every frame as
#                   16x12 RGBA rows, one frame after another
set -eu
cd "$(dirname "$0")"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

ff -f lavfi -i "testsrc=size=16x12:rate=1" -frames:v 1 -pix_fmt rgb24 frame0.png
ff -i frame0.png -vf "drawbox=x=3:y=2:w=5:h=4:color=blue:t=fill" -pix_fmt rgb24 frame1.png
ff -i frame1.png -vf "drawbox=x=9:y=6:w=4:h=3:color=lime:t=fill" -pix_fmt rgb24 frame2.png
for i in 0 1 2; do
    ff -i frame$i.png frame$i.gif
done
gifsicle -O2 --delay 5 frame0.gif frame1.gif --delay 0 frame2.gif > anim.gif
apngasm anim.png frame0.png frame1.png frame2.png 3 30 > /dev/null

ff -i frame0.png -q:v 2 frame0.jpg
ff -i frame2.png -q:v 2 frame2.jpg
cat frame0.jpg frame2.jpg > two.mjpeg

ff -framerate 10 -i frame%d.png -c:v mjpeg -q:v 2 -pix_fmt yuvj420p -f mov mjpeg.mov
ff -f lavfi -i "testsrc=size=32x16:rate=10" -frames:v 3 -c:v libx264 -profile:v baseline \
    -pix_fmt yuv420p -x264-params keyint=1:bframes=0:cabac=0 -an avc_cavlc.mp4
ff -f lavfi -i "testsrc=size=32x16:rate=10" -frames:v 1 -c:v libx264 -profile:v high \
    -pix_fmt yuv420p -x264-params cabac=1 -an avc_cabac.mp4
ff -f lavfi -i "testsrc=size=32x16:rate=10" -frames:v 1 -c:v libx264 -profile:v high \
    -pix_fmt yuv420p -x264-params cabac=0:8x8dct=1 -an avc_8x8.mp4
ff -f lavfi -i "testsrc=size=32x16:rate=10" -frames:v 3 -c:v libx264 -profile:v baseline \
    -pix_fmt yuv420p -x264-params keyint=10:bframes=0:cabac=0 -an avc_p.mp4
ff -f lavfi -i "testsrc=size=32x16:rate=10" -frames:v 1 -c:v libx265 -pix_fmt yuv420p \
    -x265-params log-level=none -an hevc.mp4
ff -f lavfi -i "sine=frequency=440:duration=0.1" -c:a aac -b:a 32k audio.mp4

for f in anim.gif anim.png two.mjpeg; do
    ff -i $f -fps_mode passthrough -f rawvideo -pix_fmt rgba $f.rgba
done
