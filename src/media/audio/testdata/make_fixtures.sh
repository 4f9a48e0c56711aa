#!/bin/sh
# Remakes the WAV fixtures of wav_ref_test.cpp from scratch: sox writes the files and decodes
# them again into raw little-endian 16-bit samples, soxi gives their fields, and python's wave
# module reads the file kivtone writes. make test never runs this; run it by hand after a
# change, with the audio test binary of a build tree:
#
#   src/media/audio/testdata/make_fixtures.sh build/asan/src/media/audio/audio_test
set -eu
here=$(cd "$(dirname "$0")" && pwd)
audio_test=${1:?usage: make_fixtures.sh <path of audio_test>}
audio_test=$(cd "$(dirname "$audio_test")" && pwd)/$(basename "$audio_test")
cd "$here"
rm -f ./*.wav ./*.raw fields.txt kivtone.txt

# name | sox's output options | the synthesis (a few milliseconds each)
while IFS='|' read -r name opts synth; do
    # shellcheck disable=SC2086
    sox -D -n $opts "$name.wav" synth $synth
done <<'LIST'
mono8k16|-r 8000 -c 1 -b 16 -e signed-integer|0.01 sine 440
stereo44k16|-r 44100 -c 2 -b 16 -e signed-integer|0.002 sine 440 sine 1000
square22k16|-r 22050 -c 1 -b 16 -e signed-integer|0.004 square 300
unsigned11k8|-r 11025 -c 1 -b 8 -e unsigned-integer|0.004 sine 440
stereo48k24|-r 48000 -c 2 -b 24 -e signed-integer|0.002 sine 440
float16k32|-r 16000 -c 1 -b 32 -e floating-point|0.002 sine 440
ulaw8k|-r 8000 -c 1 -e u-law|0.005 sine 440
chunks16|-r 16000 -c 1 -b 16 -e signed-integer|0.003 sine 500
truncated16|-r 8000 -c 2 -b 16 -e signed-integer|0.01 sine 440
LIST

# chunks16: a "LIST" chunk of odd size (with its pad byte) and a "fact" chunk go in front of
# "data", as other writers put them; the samples stay sox's.
/usr/bin/python3 - <<'PY'
import struct
d = open("chunks16.wav", "rb").read()
at = d.index(b"data")
extra = b"LIST" + struct.pack("<I", 5) + b"INFOx" + b"\0"
extra += b"fact" + struct.pack("<I", 4) + b"\x30\0\0\0"
d = d[:at] + extra + d[at:]
d = d[:4] + struct.pack("<I", len(d) - 8) + d[8:]
open("chunks16.wav", "wb").write(d)
PY

# Fields as sox reads them, and the samples of the 16-bit files as sox decodes them.
for f in *.wav; do
    name=${f%.wav}
    echo "$name $(soxi -c "$f") $(soxi -r "$f") $(soxi -b "$f")" >>fields.txt
    case $(soxi -b "$f") in 16) sox -D "$f" -t raw -e signed-integer -b 16 -L "$name.raw" ;; esac
done

# truncated16: the header and half the samples; the data chunk runs past the end.
head -c 124 truncated16.wav >cut && mv cut truncated16.wav && rm truncated16.raw
# fmtcut: the file ends inside the fmt chunk.
head -c 30 mono8k16.wav >fmtcut.wav
echo "fmtcut - - -" >>fields.txt

# kivtone.wav is what kivtone writes for the test's notes; python's wave module reads it back.
ZELKO_AUDIO_WRITE_FIXTURES="$here" "$audio_test" --gtest_filter='KivtoneWAV.*' >/dev/null
/usr/bin/python3 - <<'PY'
import wave
with wave.open("kivtone.wav", "rb") as w:
    frames = w.readframes(w.getnframes())
    open("kivtone.txt", "w").write("%d %d %d %d\n" % (w.getnchannels(), w.getframerate(),
                                                      8 * w.getsampwidth(), w.getnframes()))
open("kivtone.raw", "wb").write(frames)
PY
