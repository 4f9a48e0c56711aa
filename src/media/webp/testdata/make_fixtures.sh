#!/bin/sh
# Remakes the decoder's fixtures from scratch: a few generated pictures, each encoded by cwebp
# (lossless at every effort level 0 to 9, with -exact, near-lossless and few-colour pictures
# that take the palette path, plus a lossy one and a lossy one with alpha), and dwebp's
# decoding of each lossless file as a PAM of RGBA samples: the pixels the test expects.
#   src/media/webp/testdata/make_fixtures.sh
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f ./*.webp ./*.pam

/usr/bin/python3 - "$work" <<'PY'
import random, sys

out = sys.argv[1]
rng = random.Random(20261228)

def pam(name, w, h, px):
    with open(f"{out}/{name}.pam", "wb") as f:
        f.write(f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n".encode())
        f.write(bytes(c for p in px for c in p))

def clamp(v):
    return max(0, min(255, int(v)))

# Photo-like: smooth gradients with a soft blob and grain, opaque.
w, h = 48, 32
px = []
for y in range(h):
    for x in range(w):
        d = ((x - 30) ** 2 + (y - 12) ** 2) ** 0.5
        px.append((clamp(x * 5 + rng.randint(-6, 6)), clamp(y * 7 + 60 - d * 2 + rng.randint(-6, 6)),
                   clamp(200 - x * 3 + d + rng.randint(-6, 6)), 255))
pam("photo", w, h, px)

# Alpha: a gradient whose alpha runs from clear to opaque, with fully clear stripes whose
# colours only -exact keeps.
w, h = 24, 16
px = []
for y in range(h):
    for x in range(w):
        a = 0 if x % 6 == 0 else clamp(x * 11 + y * 3)
        px.append((clamp(x * 10), clamp(255 - y * 15), rng.randint(0, 255), a))
pam("alpha", w, h, px)

# Few colours, so the palette packs 8, 4, 2 and 1 pixels a byte.
for n, (w, h) in ((2, (19, 9)), (4, (21, 10)), (11, (23, 11)), (40, (33, 12))):
    pal = [(rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255), rng.choice((255, 255, 128)))
           for _ in range(n)]
    px = [pal[(x // 3 + y * 2 + rng.randint(0, 1)) % n] for y in range(h) for x in range(w)]
    pam(f"pal{n}", w, h, px)

# Repetitive: long runs and repeats from the row above, for backward references and the
# colour cache.
w, h = 64, 48
tiles = [(rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255), 255) for _ in range(7)]
px = [tiles[(x // 5 + (y // 4) * 3) % 7] if (x * y) % 11 else (x * 4, y * 5, 99, 255)
      for y in range(h) for x in range(w)]
pam("tiles", w, h, px)

# Echoes: short runs copied from every nearby offset up to 8 across and 7 up, between
# noise, so that the encoder reaches for the whole table of near distances.
w, h = 64, 48
px = []
offsets = [(dx, dy) for dy in range(0, 8) for dx in range(-8, 9) if dy > 0 or dx > 0]
while len(px) < w * h:
    i = len(px)
    dx, dy = rng.choice(offsets)
    src = i - (dy * w + dx)
    if src >= 0 and rng.random() < 0.7:
        for _ in range(rng.randint(3, 9)):
            if len(px) == w * h:
                break
            px.append(px[len(px) - (dy * w + dx)])
    else:
        px.append((rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255), 255))
pam("echo", w, h, px)
PY

enc() { # name source options...
    name=$1 src=$2
    shift 2
    cwebp -quiet "$@" "$work/$src.pam" -o "$name.webp"
}
for z in 0 1 2 3 4 5 6 7 8 9; do
    enc "photo_z$z" photo -lossless -z "$z"
done
enc alpha alpha -lossless
enc alpha_exact alpha -lossless -exact
enc alpha_exact_z9 alpha -lossless -exact -z 9
enc near_lossless photo -lossless -near_lossless 40
enc tiles_z0 tiles -lossless -z 0
enc tiles_z9 tiles -lossless -z 9
enc echo_z3 echo -lossless -z 3
enc echo_z9 echo -lossless -z 9
for n in 2 4 11 40; do
    enc "pal$n" "pal$n" -lossless -z 6
done
for f in ./*.webp; do
    dwebp -quiet -pam "$f" -o "${f%.webp}.pam"
done
# Lossy files, for the errors and the size query only.
enc lossy photo -q 50
enc lossy_alpha alpha -q 50
