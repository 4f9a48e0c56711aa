#!/bin/sh
# Remakes the reference streams of h264_ref_test.cpp from scratch: each NAME.264 is an Annex B
# stream made by x264 from a deterministic ffmpeg source (SEI units removed, so the streams
# carry only parameter sets and slices), and each NAME.yuv is what ffmpeg decodes from it, as
# raw 8-bit 4:2:0 planes (Y, Cb, Cr of every frame in display order, cropped to the visible
# size); NAME.rgba, for a few, is ffmpeg's RGBA of the same pictures. The refuse_* streams
# use one feature the decoder does not implement each; of those with P and B pictures,
# NAME.yuv holds the first (intra) picture only.
#   src/media/h264/testdata/make_fixtures.sh
set -eu
cd "$(dirname "$0")"
rm -f ./*.264 ./*.yuv ./*.rgba
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# clip NAME SIZE FRAMES PATTERN [PIXFMT]: a y4m clip of the given lavfi pattern.
clip() {
    case $4 in
    noise) graph="testsrc2=s=$2:r=25,noise=alls=60:allf=t:all_seed=7" ;;
    mandel) graph="mandelbrot=s=$2:r=25" ;;
    bars) graph="testsrc=s=$2:r=25" ;;
    loud) graph="testsrc2=s=$2:r=25,noise=alls=100:allf=t:all_seed=11" ;;
    flat) graph="color=c=0x4080c0:s=$2:r=25,noise=alls=4:all_seed=3" ;;
    esac
    ffmpeg -nostdin -loglevel error -f lavfi -i "$graph" -frames:v "$3" -pix_fmt "${5:-yuv420p}" \
        -f yuv4mpegpipe -strict -1 "$work/$1.y4m"
}

# stream NAME SIZE FRAMES PATTERN PIXFMT X264-OPTIONS...: NAME.264, and NAME.yuv of the
# pictures we decode.
stream() {
    name=$1 size=$2 frames=$3 pattern=$4 pixfmt=$5
    shift 5
    clip "$name" "$size" "$frames" "$pattern" "$pixfmt"
    x264 --quiet --threads 1 --no-progress --frames "$frames" "$@" -o "$work/$name.raw.264" \
        "$work/$name.y4m" 2>/dev/null
    ffmpeg -nostdin -loglevel error -i "$work/$name.raw.264" -c copy \
        -bsf:v filter_units=remove_types=6 -f h264 "$name.264"
    case $name in
    refuse_p | refuse_b) keep="-frames:v 1" ;; # only the first (intra) picture decodes
    refuse_*) return ;;
    *) keep= ;;
    esac
    ffmpeg -nostdin -loglevel error -threads 1 -i "$name.264" $keep -f rawvideo -pix_fmt yuv420p \
        "$name.yuv"
}

intra="--profile baseline --keyint 1 --no-scenecut"
stream qp1_loud 48x32 2 loud yuv420p $intra --qp 1 --no-deblock
stream qp10_noise 64x48 2 noise yuv420p $intra --qp 10 --no-deblock
stream qp26_noise 64x48 3 noise yuv420p $intra --qp 26 --no-deblock
stream qp40_mandel 64x48 3 mandel yuv420p $intra --qp 40 --no-deblock
stream qp51_bars 64x48 2 bars yuv420p $intra --qp 51 --no-deblock
stream deblock_qp26 64x48 3 noise yuv420p $intra --qp 26
stream deblock_qp40 64x48 3 mandel yuv420p $intra --qp 40
stream deblock_offsets_plus 64x48 2 noise yuv420p $intra --qp 34 --deblock 6:6
stream deblock_offsets_minus 64x48 2 mandel yuv420p $intra --qp 44 --deblock -3:2
stream slices3_qp30 64x48 3 noise yuv420p $intra --qp 30 --slices 3 --no-deblock
stream slices_mbs5_deblock 64x48 2 mandel yuv420p $intra --qp 36 --slice-max-mbs 5
stream crop34x18 34x18 3 noise yuv420p $intra --qp 28
stream crop50x30 50x30 3 mandel yuv420p $intra --qp 22 --slices 2
stream crop66x46_i16 66x46 2 flat yuv420p $intra --qp 20 --partitions none
# One macroblock wide, and one high: neighbours above-right and to the left are missing.
stream narrow16x80 16x80 2 noise yuv420p $intra --qp 24
stream wide176x16 176x16 2 mandel yuv420p $intra --qp 24 --slice-max-mbs 4
stream chroma_offset_minus 48x32 2 bars yuv420p $intra --qp 30 --chroma-qp-offset -8
stream chroma_offset_plus 48x32 2 noise yuv420p $intra --qp 24 --chroma-qp-offset 9
stream tiny16 16x16 3 noise yuv420p $intra --qp 18
# Rate control with adaptive quantisation: the QP changes from macroblock to macroblock.
stream aq_crf22 64x48 3 mandel yuv420p $intra --crf 22 --aq-mode 2 --aq-strength 2 --no-deblock
stream aq_crf30_deblock 64x48 3 noise yuv420p $intra --crf 30 --aq-mode 1 --aq-strength 2
stream aq_slices_chroma 80x48 2 bars yuv420p $intra --crf 26 --aq-mode 2 --aq-strength 2 \
    --slices 3 --chroma-qp-offset 4 --deblock 2:-2
stream mix128x96 128x96 2 mandel yuv420p $intra --qp 20 --slices 4 --deblock -1:-1

stream refuse_cabac 32x32 2 noise yuv420p --profile main --keyint 1 --no-scenecut --qp 26
stream refuse_p 32x32 3 noise yuv420p --profile baseline --keyint 30 --no-scenecut --qp 26
stream refuse_b 32x32 4 noise yuv420p --profile main --no-cabac --keyint 30 --no-scenecut \
    --bframes 2 --b-adapt 0 --b-pyramid none --qp 26
stream refuse_interlaced 32x32 2 noise yuv420p --profile main --no-cabac --keyint 1 --tff --qp 26
stream refuse_422 32x32 2 noise yuv422p --profile high422 --no-cabac --keyint 1 \
    --output-csp i422 --qp 26
stream refuse_10bit 32x32 2 noise yuv420p10le --profile high10 --no-cabac --keyint 1 \
    --output-depth 10 --qp 26
stream refuse_8x8 32x32 2 noise yuv420p --profile high --no-cabac --keyint 1 --8x8dct \
    --partitions i8x8,i4x4 --qp 26

# rgba NAME: NAME.rgba, ffmpeg's RGBA of NAME.264 (full-range conversion whatever the stream
# says, each chroma sample serving its 2x2 pixels), which ours must meet within 1 per channel.
rgba() {
    ffmpeg -nostdin -loglevel error -threads 1 -i "$1.264" -vf \
        "scale=in_range=full:out_range=full:flags=neighbor+accurate_rnd+full_chroma_int,format=rgba" \
        -f rawvideo -pix_fmt rgba "$1.rgba"
}
rgba crop50x30
rgba chroma_offset_plus
