#!/bin/sh
# Remakes the reference files of mp4_ref_test.cpp from scratch: one second of a small video
# (H.264 with B-frames, so samples carry composition offsets, a key frame every 5 frames) and a
# sine tone (AAC), muxed by ffmpeg as a plain file (moov behind mdat), a fast-start file (moov
# first), fragmented files (an empty moov and one fragment per key frame, with the base data
# offset in each tfhd; fragments of 200 ms with their base at the moof; the first fragment in
# the sample tables and the rest in moof boxes; tfhd boxes without a base, so each traf's data
# follows the previous one's; a segment index and base at the moof), a QuickTime file, a file
# with the video alone and one of a video whose every frame is a key frame. Each NAME.csv is
# ffprobe's listing of the file: a "brand" row (the major brand), "stream" rows (index, kind,
# codec tag, time base, duration, width and height or 0 0), then one "packet" row per sample in
# file order (stream index, pts, dts, duration, size, byte position, flags), times in the
# stream's time base as the file stores them (edit lists not applied).
#   src/media/mp4/testdata/make_fixtures.sh
set -eu
cd "$(dirname "$0")"
rm -f ./*.mp4 ./*.csv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=s=32x24:r=25" \
    -f lavfi -i "sine=f=440:sample_rate=8000" -t 1 -map_metadata -1 -fflags +bitexact \
    -c:v libx264 -x264-params "keyint=5:min-keyint=5:bframes=2:b-adapt=0:threads=1" -qp 30 \
    -c:a aac -b:a 12k -ac 1 -flags:a +bitexact "$work/source.mp4"
# Every frame a key frame and none reordered: no stss and no ctts box.
ffmpeg -nostdin -loglevel error -f lavfi -i "testsrc2=s=32x24:r=25" -t 0.4 -map_metadata -1 \
    -fflags +bitexact -c:v libx264 -x264-params "keyint=1:threads=1" -qp 30 "$work/intra.mp4"

# mux NAME SOURCE FFMPEG-OPTIONS...
mux() {
    name=$1 source=$2
    shift 2
    ffmpeg -nostdin -loglevel error -i "$work/$source.mp4" -c copy -map_metadata -1 \
        -fflags +bitexact "$@" "$name.mp4"
    {
        ffprobe -v error -show_entries format_tags=major_brand -of csv=nk=1 "$name.mp4" |
            sed 's/^format,/brand,/'
        ffprobe -v error -ignore_editlist 1 -show_entries \
            stream=index,codec_type,codec_tag_string,time_base,width,height,duration_ts \
            -of csv=nk=1 "$name.mp4"
        ffprobe -v error -ignore_editlist 1 -show_entries \
            packet=stream_index,pts,dts,duration,size,pos,flags -of csv=nk=1 "$name.mp4"
    } | sed 's/,$//' | awk -F, -v OFS=, '
        # stream rows as: stream,index,kind,codec tag,time base,duration,width,height (0 0
        # without a picture size)
        $1 == "stream" && NF == 6 { print $1, $2, $3, $4, $5, $6, 0, 0; next }
        $1 == "stream" { print $1, $2, $3, $4, $7, $8, $5, $6; next }
        { print }' >"$name.csv"
}

mux plain source
mux faststart source -movflags +faststart
mux frag_keyframe source -movflags +frag_keyframe+empty_moov
mux frag_200ms source -movflags +frag_keyframe+empty_moov+default_base_moof -frag_duration 200000
mux frag_after_moov source -movflags +frag_keyframe
mux frag_no_base source -movflags +frag_keyframe+empty_moov+omit_tfhd_offset
mux frag_dash source -movflags +frag_keyframe+empty_moov+default_base_moof+dash+global_sidx
mux video_only source -an
mux quicktime source -f mov
mux video_intra intra
