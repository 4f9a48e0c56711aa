#!/bin/sh
# Compares the decoder with ffmpeg over many more streams than the committed fixtures: x264
# all-intra baseline streams of two frames over sizes, sources, QPs and rate control with
# adaptive quantisation, deblocking offsets, slices, chroma QP offsets and macroblock types.
# Each is muxed into MP4 and checked with the decoder benchmark's --check (the SHA-256 of
# every picture against ffmpeg's framehash); a line is printed for each stream whose pictures
# differ, then the number of streams. Not part of `make test`: it runs x264 and ffmpeg.
#   src/media/h264/testdata/compare_sweep.sh build/bench/bench/h264_bench
set -eu
bench=$(realpath "${1:?usage: compare_sweep.sh <h264_bench>}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
n=0
bad=0

# check X264-OPTIONS...: one stream of src.y4m.
check() {
    n=$((n + 1))
    x264 --quiet --threads 1 --profile baseline --keyint 1 "$@" -o s.264 src.y4m 2>/dev/null
    ffmpeg -nostdin -v error -y -i s.264 -c copy s.mp4
    d=$("$bench" --check s.mp4 2>&1) || true
    if [ "$d" != 0 ]; then
        bad=$((bad + 1))
        echo "differs ($d): $size $pattern $*"
    fi
}

for size in 176x144 100x60 50x30 34x18 130x66; do
    for pattern in "testsrc2=s=$size:r=25,noise=alls=40:allf=t:all_seed=9" \
        "mandelbrot=s=$size:r=25" "cellauto=s=$size:rate=25:seed=4" "smptehdbars=s=$size:r=25"; do
        ffmpeg -nostdin -v error -y -f lavfi -i "$pattern" -frames:v 2 -pix_fmt yuv420p \
            -f yuv4mpegpipe -strict -1 src.y4m
        for qp in 3 21 39 48; do
            for deblock in --no-deblock "--deblock 0:0" "--deblock 6:-6" "--deblock -6:6"; do
                check --qp "$qp" $deblock --slices 4 --chroma-qp-offset $((qp % 7 - 3))
            done
        done
        for rc in "--crf 10 --aq-mode 2 --aq-strength 3" "--crf 40 --aq-mode 1 --aq-strength 2"; do
            for cqo in -12 12; do
                check $rc --chroma-qp-offset "$cqo" --slice-max-mbs 3 --deblock 2:1
                check $rc --chroma-qp-offset "$cqo" --partitions none --slice-max-mbs 7
            done
        done
    done
done
echo "$n streams, $bad differ"
[ "$bad" = 0 ]
