#!/usr/bin/python3
"""Writes the 8×8 bitmap font's glyph tables as a C++ source.

usage: gen_glyphs.py <output.cpp> <console font.psf.gz>...

The glyphs come from 8-pixel-high console fonts (PSF1 or PSF2 with a Unicode table), tried in
the order given. A character no font draws under its own code point is composed from a base
letter and its combining marks (the Unicode decomposition), derived from a related letter
(turned, reversed, with a stroke or hook, two letters side by side), or drawn by rule (arrows,
geometric shapes). A code point of the table left without a glyph fails the run. The output
depends only on the inputs.
"""
import gzip
import os
import struct
import sys
import unicodedata

# The extra map's key set, as inclusive ranges.
EXTRA_RANGES = [
    (0x00A0, 0x00AC), (0x00AE, 0x024F), (0x1E00, 0x1EFF), (0x2013, 0x2014), (0x2018, 0x201F),
    (0x2022, 0x2022), (0x2026, 0x2026), (0x20AC, 0x20AC), (0x2190, 0x219B), (0x219E, 0x21F3),
    (0x21F5, 0x21F8), (0x21FD, 0x21FE), (0x2261, 0x2261), (0x229B, 0x229B), (0x2301, 0x2301),
    (0x232B, 0x232B), (0x2500, 0x257F), (0x25A0, 0x25EE), (0x25F0, 0x25FF), (0x2713, 0x2713),
    (0x2717, 0x2717),
]
EXTRA = [c for a, b in EXTRA_RANGES for c in range(a, b + 1)]
assert len(EXTRA) == 1033

# A glyph is a tuple of 8 rows; bit 7 of a row is the leftmost pixel.
BLANK = (0,) * 8


class FontError(Exception):
    pass


def load_psf(path):
    """Gives {code point: glyph}: only the first code point of each glyph's Unicode list (the
    others are the font's stand-ins for similar characters), plus every listed one for the box
    drawing block, where the stand-ins are the font's own choice of line weight."""
    data = gzip.open(path).read()
    if data[:2] == b"\x36\x04":
        mode, height = data[2], data[3]
        count = 512 if mode & 1 else 256
        if not mode & 6:
            raise FontError("%s: no Unicode table" % path)
        off, size, width = 4, height, 8
        table = off + count * size

        def entries(p):
            seq = []
            while True:
                (u,) = struct.unpack_from("<H", data, p)
                p += 2
                if u == 0xFFFF:
                    return seq, p
                seq.append(u)

    elif data[:4] == b"\x72\xb5\x4a\x86":
        _, off, flags, count, size, height, width = struct.unpack_from("<7I", data, 4)
        if not flags & 1:
            raise FontError("%s: no Unicode table" % path)
        table = off + count * size

        def entries(p):
            seq = []
            while True:
                b = data[p]
                if b == 0xFF:
                    return seq, p + 1
                if b == 0xFE:
                    seq.append(0xFFFE)
                    p += 1
                    continue
                n = 1 if b < 0x80 else 2 if b < 0xE0 else 3 if b < 0xF0 else 4
                seq.append(ord(data[p : p + n].decode("utf-8")))
                p += n

    else:
        raise FontError("%s: not a PSF font" % path)
    if height != 8 or width != 8:
        raise FontError("%s: glyphs are %dx%d, not 8x8" % (path, width, height))
    out = {}
    p = table
    for i in range(count):
        seq, p = entries(p)
        if 0xFFFE in seq:
            seq = seq[: seq.index(0xFFFE)]
        glyph = tuple(data[off + i * size : off + i * size + 8])
        for j, u in enumerate(seq):
            if j == 0 or 0x2500 <= u <= 0x257F:
                out.setdefault(u, glyph)
    return out


# Helpers on glyphs.
def px(g, x, y):
    return 0 <= x < 8 and 0 <= y < 8 and bool(g[y] >> (7 - x) & 1)


def from_pixels(pixels):
    rows = [0] * 8
    for x, y in pixels:
        if 0 <= x < 8 and 0 <= y < 8:
            rows[y] |= 0x80 >> x
    return tuple(rows)


def pixels(g):
    return {(x, y) for y in range(8) for x in range(8) if px(g, x, y)}


def union(*gs):
    return tuple(
        [sum(0x80 >> x for x in range(8) if any(px(g, x, y) for g in gs)) for y in range(8)]
    )


def mirror(g):
    return from_pixels({(7 - x, y) for x, y in pixels(g)})


def flip(g):
    return from_pixels({(x, 7 - y) for x, y in pixels(g)})


def ink_box(g):
    p = pixels(g)
    if not p:
        return 0, 0, 7, 7
    return min(x for x, _ in p), min(y for _, y in p), max(x for x, _ in p), max(y for _, y in p)


def shift(g, dx, dy):
    return from_pixels({(x + dx, y + dy) for x, y in pixels(g)})


def centre_h(g):
    """Moves the ink so its columns sit in the middle of the 7-column design field."""
    x0, _, x1, _ = ink_box(g)
    return shift(g, (7 - (x1 - x0 + 1)) // 2 - x0, 0)


def turned(g):
    """Rotated half a turn with the ink's bottom kept on the original's bottom row."""
    r = mirror(flip(g))
    r = shift(r, -1, 0)  # the design field is columns 0..6
    _, _, _, b0 = ink_box(g)
    _, _, _, b1 = ink_box(r)
    return shift(r, 0, b0 - b1)


def squash_rows(rows, n):
    """Drops rows until n are left: first a row equal to the one below it (from the bottom),
    else the middle row of the tallest remaining run."""
    rows = list(rows)
    while len(rows) > n:
        for i in range(len(rows) - 2, -1, -1):
            if rows[i] == rows[i + 1]:
                del rows[i]
                break
        else:
            del rows[len(rows) // 2 - 1]
    return rows


def fit_rows(g, top, bottom):
    """The glyph's ink moved, and squashed where needed, into rows top..bottom; a descender
    (ink below row 6) stays below."""
    _, y0, _, y1 = ink_box(g)
    body_end = min(y1, 6)
    body = [g[y] for y in range(y0, body_end + 1)]
    tail = [g[y] for y in range(body_end + 1, y1 + 1)]
    body = squash_rows(body, bottom - top + 1)
    rows = [0] * 8
    start = bottom - len(body) + 1
    for i, r in enumerate(body):
        rows[start + i] = r
    for i, r in enumerate(tail):
        if bottom + 1 + i < 8:
            rows[bottom + 1 + i] = r
    return tuple(rows)


def squeeze_pair(a, b):
    """Two glyphs side by side, each narrowed to 4 columns by keeping every other one (the
    fonts' strokes are two pixels wide, so each keeps one)."""

    def narrow(g):
        return [sum(1 << (3 - k) for k, col in enumerate((0, 2, 4, 6)) if r >> (7 - col) & 1) for r in g]

    na, nb = narrow(a), narrow(b)
    return tuple(na[y] << 4 | nb[y] for y in range(8))


def bits(*rows):
    """A glyph written as rows of '#' and '.'."""
    rows = list(rows) + ["........"] * (8 - len(rows))
    return tuple(sum(0x80 >> x for x, ch in enumerate(r) if ch == "#") for r in rows)


# Combining marks: the two-row form above (rows 0-1) or the one-row form below (row 7).
MARKS_ABOVE = {
    0x0300: ("..##....", "...##..."),
    0x0301: ("....##..", "...##..."),
    0x0302: ("..###...", ".##.##.."),
    0x0303: (".###.##.", "##.###.."),
    0x0304: (".#####..", "........"),
    0x0306: (".#...#..", "..###..."),
    0x0307: ("...##...", "........"),
    0x0308: (".##.##..", "........"),
    0x0309: ("..###...", "...##..."),
    0x030A: ("..###...", "..#.#..."),
    0x030B: ("..##.##.", ".##.##.."),
    0x030C: (".##.##..", "..###..."),
    0x030F: ("##.##...", ".##.##.."),
    0x0311: ("..###...", ".#...#.."),
}
# The narrow form of a tone mark set to the right of the vowel mark it follows (Vietnamese),
# in its final columns.
MARKS_BESIDE = {
    0x0300: ("......#.", ".......#"),
    0x0301: (".......#", "......#."),
    0x0303: ("....#.#.", ".....#.#"),
    0x0309: ("......##", ".......#"),
}
MARKS_BELOW = {
    0x0323: "...##...",
    0x0324: ".##.##..",
    0x0325: "..#.#...",
    0x0326: "...##...",
    0x0327: "....##..",
    0x0328: "....###.",
    0x032D: "..#.#...",
    0x032E: "..###...",
    0x0330: ".##.##..",
    0x0331: ".#####..",
}


def row_bits(s):
    return sum(0x80 >> x for x, ch in enumerate(s) if ch == "#")


class Builder:
    def __init__(self, fonts):
        self.fonts = fonts
        self.cache = {}

    def font_glyph(self, c):
        for f in self.fonts:
            if c in f:
                return f[c]
        return None

    def glyph(self, c):
        if c not in self.cache:
            self.cache[c] = None  # a derivation that leads back here finds nothing
            self.cache[c] = self.make(c)
        return self.cache[c]

    def make(self, c):
        if c == 0x00A0:
            return BLANK
        g = self.font_glyph(c)
        if g is not None:
            return g
        for make in (self.composed, self.derived, draw_symbol, draw_arrow, draw_shape):
            g = make(c)
            if g is not None:
                return g
        return None

    # Letters with combining marks.
    def composed(self, c):
        d = unicodedata.decomposition(chr(c))
        if not d or d.startswith("<"):
            return None
        parts = unicodedata.normalize("NFD", chr(c))
        base = self.glyph(ord(parts[0]))
        if base is None:
            return None
        marks = [ord(m) for m in parts[1:]]
        above = [m for m in marks if m in MARKS_ABOVE]
        below = [m for m in marks if m in MARKS_BELOW]
        other = [m for m in marks if m not in MARKS_ABOVE and m not in MARKS_BELOW]
        g = base
        if above:
            # The letter's ink (a capital, or a lower-case i's dot) gives way to the marks.
            if parts[0] in "ij":
                g = tuple([0, 0] + list(g[2:]))
            g = fit_rows(g, 2, 6) if ink_box(g)[1] < 2 else g
            x0, _, x1, _ = ink_box(g)
            mid = (x0 + x1) // 2
            first = [row_bits(r) for r in MARKS_ABOVE[above[0]]]
            dx = mid - 3
            beside = len(above) > 1 and above[0] in (0x0302, 0x0306) and above[1] in MARKS_BESIDE
            if beside:
                dx -= 1
            first = [shift_row(r, dx) for r in first]
            rows = list(g)
            rows[0] |= first[0]
            rows[1] |= first[1]
            for m in above[1:]:
                side = MARKS_BESIDE.get(m) if beside else None
                if side is not None:
                    extra = [row_bits(r) for r in side]
                else:
                    extra = [shift_row(row_bits(MARKS_ABOVE[m][0]), dx), 0]
                    rows[0], rows[1] = 0, rows[0] | rows[1]
                rows[0] |= extra[0]
                rows[1] |= extra[1]
            g = tuple(rows)
        for m in below:
            x0, _, x1, _ = ink_box(g)
            mark = shift_row(row_bits(MARKS_BELOW[m]), (x0 + x1) // 2 - 3)
            rows = list(g)
            if rows[7]:
                # A descender: the mark goes beside it, to the right.
                mark = shift_row(row_bits(MARKS_BELOW[m]), 3)
            rows[7] |= mark
            g = tuple(rows)
        for m in other:
            if m == 0x031B:  # horn: a flick off the top right of the bowl
                _, _, x1, _ = ink_box(base)
                if ink_box(base)[1] >= 2:  # lower case: in the marks' rows, as the fonts draw it
                    horn = {(x1 + 1, 0), (x1, 1), (x1 + 1, 1)}
                else:
                    t = ink_box(g)[1] if not above else 2
                    horn = {(x1 + 1, t), (x1 + 1, t + 1)}
                g = union(g, from_pixels(horn))
            elif m == 0x0338:  # long solidus overlay
                g = union(g, from_pixels({(6 - y, y) for y in range(1, 7)}))
            else:
                return None
        return g

    def letter(self, name):
        """The glyph of 'LATIN CAPITAL LETTER X' or 'LATIN SMALL LETTER X'."""
        try:
            return self.glyph(ord(unicodedata.lookup(name)))
        except KeyError:
            return None

    def derived(self, c):
        name = unicodedata.name(chr(c), "")
        if c in LOOKALIKE:
            src, how = LOOKALIKE[c]
            g = self.glyph(src) if isinstance(src, int) else bits(*src)
            return how(g) if how else g
        d = unicodedata.decomposition(chr(c))
        if d.startswith("<compat>"):
            parts = [int(p, 16) for p in d.split()[1:]]
            gs = [self.glyph(p) for p in parts]
            if None in gs:
                return None
            if len(gs) == 2:
                return squeeze_pair(gs[0], gs[1])
            if parts == [0x2E] * 3:
                return bits("", "", "", "", "", "", "##.##.##")
            return None
        for case in ("CAPITAL", "SMALL"):
            prefix = "LATIN %s LETTER " % case
            if not name.startswith(prefix):
                continue
            rest = name[len(prefix) :]
            for how, fn in (("TURNED ", turned), ("REVERSED ", mirror)):
                if rest.startswith(how):
                    g = self.letter(prefix + rest[len(how) :])
                    return fn(g) if g else None
            letter, _, mod = rest.partition(" WITH ")
            if not mod and " " in letter:  # "U BAR"
                letter, _, mod = letter.partition(" ")
            if len(letter) == 2:
                a, b = self.letter(prefix + letter[0]), self.letter(prefix + letter[1])
                return squeeze_pair(a, b) if a and b else None
            base = self.letter(prefix + letter)
            if base is None or not mod:
                return None
            return modify(base, mod, case == "SMALL", letter)
        return None


def shift_row(r, dx):
    return (r >> dx if dx >= 0 else r << -dx) & 0xFF


def modify(g, mod, small, letter=""):
    x0, y0, x1, y1 = ink_box(g)
    body_top = 2 if small else y0
    if mod == "STROKE" and letter in "ACEace":
        mod = "DIAGONAL STROKE"  # a bar would vanish into the crossbar or the bowl
    if mod in ("STROKE", "BAR", "HIGH STROKE"):
        y = y0 + 1 if (small and y0 < 2) or mod == "HIGH STROKE" else (max(y0, body_top) + min(y1, 6)) // 2
        return union(g, from_pixels({(x, y) for x in range(max(x0 - 1, 0), min(x1 + 1, 7) + 1)}))
    if mod == "DIAGONAL STROKE":
        return union(g, from_pixels({(x0 + i, min(y1, 6) - i) for i in range(8)}))
    if mod == "TOPBAR":
        return union(g, from_pixels({(x, y0) for x in range(max(x0 - 1, 0), x1 + 1)}))
    if mod == "MIDDLE TILDE":
        y = (y0 + y1) // 2
        return union(g, bits(*([""] * (y - 1) + [".##..#..", "#..##..."])))
    if mod in ("HOOK", "LOOP"):
        # A flick off the top of the letter: to the left of a stem that carries a bowl on
        # its right (B, D, P), else to the right.
        if letter in "BDP":
            if x0 == 0:
                g = shift(g, 1, 0)
                x0, y0, x1, y1 = ink_box(g)
            return union(g, from_pixels({(x0 - 1, y0), (x0 - 1, y0 + 1)}))
        top = [x for x in range(8) if px(g, x, y0)]
        xr = max(top)
        if xr == 7:
            g = shift(g, -1, 0)
            xr -= 1
        return union(g, from_pixels({(xr + 1, y0), (xr + 1, y0 + 1)}))
    if mod == "LEFT HOOK":
        return union(g, from_pixels({(x0, 7), (x0 - 1, 7)}))
    if mod == "LONG RIGHT LEG":
        return union(g, from_pixels({(x1 - 1, 7), (x1, 7)}))
    if mod in ("HOOK TAIL", "RETROFLEX HOOK", "PALATAL HOOK", "CURL", "SWASH TAIL", "TAIL"):
        # A tail under the last column of the bottom row.
        bottom = max(x for x in range(8) if px(g, x, min(y1, 6)))
        if y1 >= 7:
            return union(g, from_pixels({(x1 + 1, 7), (x1 + 1, 6)}))
        return union(g, from_pixels({(bottom, 7), (bottom + 1, 7)}))
    return None


# Letters that look like another character: (source code point or rows, transform).
LOOKALIKE = {
    0x0186: (0x0043, mirror),  # open O
    0x0189: (0x0110, None),  # African D
    0x018D: (0x03B4, turned),  # turned delta
    0x018F: (0x0065, lambda g: fit_rows(turned(g), 0, 6)),  # schwa
    0x0190: (0x0417, mirror),  # open E
    0x0194: (0x03B3, None),  # gamma
    0x0196: (0x03B9, None),  # iota
    0x019B: (0x03BB, lambda g: modify(g, "HIGH STROKE", True)),
    0x019F: (0x0398, None),  # O with middle tilde
    0x01A6: (0x0052, lambda g: modify(g, "LEFT HOOK", False)),  # yr
    0x01A7: (0x0053, mirror),
    0x01A8: (0x0073, mirror),
    0x01A9: (0x03A3, None),  # esh
    0x01AA: (0x0283, mirror),
    0x01B1: (0x03A9, turned),  # upsilon
    0x01B7: (0x0417, None),  # ezh
    0x01B8: (0x01B7, mirror),
    0x01B9: (0x0292, mirror),
    0x01BA: (0x0292, lambda g: modify(g, "TAIL", True)),
    0x01BB: (0x0032, lambda g: modify(g, "STROKE", False)),
    0x01BC: (0x0035, None),  # tone five
    0x01BD: (0x0035, lambda g: fit_rows(g, 2, 6)),
    0x0184: (0x042C, None),  # tone six
    0x0185: (0x044C, None),
    0x01BE: (0x0294, lambda g: modify(turned(g), "STROKE", False)),
    0x01BF: (0x0070, None),  # wynn
    0x01F7: (0x0050, None),
    0x01C0: (0x007C, None),  # clicks
    0x01C1: (("..#.#...",) * 7, None),
    0x01C2: (("...#....", "...#....", ".#####..", "...#....", ".#####..", "...#....", "...#...."), None),
    0x01C3: (0x0021, None),
    0x01F6: (0x0048, lambda g: squeeze_pair(g, bits("", "", "##..##..", "##..##..", "##..##..", ".####...", "..##...."))),
    0x021C: (0x0033, None),  # yogh
    0x021D: (0x0437, lambda g: shift(g, 0, 1)),
    0x0237: (0x006A, lambda g: tuple([0, 0] + list(g[2:]))),  # dotless j
    0x0238: (0x0064, lambda g: squeeze_pair(g, bits("##......", "##......", "#####...", "##..##..", "##..##..", "##..##..", "#####..."))),
    0x0239: (0x0071, lambda g: squeeze_pair(g, bits("", "", "#####...", "##..##..", "##..##..", "#####...", "##......", "##......"))),
    0x0241: (0x003F, None),  # glottal stop
    0x0242: (0x003F, lambda g: fit_rows(g, 2, 6)),
    0x0292: (0x0437, lambda g: shift(g, 0, 1)),  # ezh, small (a base of other letters)
    0x0283: (("...###..", "..##....", "..##....", "..##....", "..##....", "..##....", "..##....", "###....."), None),
    0x0294: (0x003F, None),
    0x017F: (("...###..", "..##....", "..##....", "..##....", "..##....", "..##....", "..##...."), None),
    0x1E9C: (0x017F, lambda g: union(g, bits("", "", ".....#..", "....#...", ".##....."))),
    0x1E9D: (0x017F, lambda g: union(g, bits("", "", ".#####.."))),
    0x1E9E: (0x00DF, None),  # capital sharp s
    0x1E9F: (0x03B4, None),  # delta
    0x1EFA: (0x004C, lambda g: squeeze_pair(g, g)),
    0x1EFB: (0x006C, lambda g: squeeze_pair(g, g)),
    0x1EFC: (0x0056, lambda g: modify(g, "HOOK", False)),
    0x1EFD: (0x0076, lambda g: modify(g, "HOOK", True)),
    0x024A: (0x0051, lambda g: modify(g, "HOOK TAIL", False)),
    0x02BC: (0x2019, None),  # modifier apostrophe
    0x2013: (("", "", "", "", ".######."), None),  # en dash, lower than the hyphen
    0x02BE: (("", "", "", "..##....", "...#....", "..##...."), None),
}


# Arrows, drawn pointing right in one frame and turned into their direction.
def right_arrow(tip=6, row=3, tail=0, height=2):
    p = {(x, row) for x in range(tail, tip + 1)}
    for i in range(1, height + 1):
        p |= {(tip - i, row - i), (tip - i, row + i)}
        if height > 1:
            p |= {(tip - i + 1, row - i + 1), (tip - i + 1, row + i - 1)}
    return p


def turn(p, direction):
    """Pixels drawn pointing right (rows 0-6, columns 0-6) turned to a direction."""
    if direction == "RIGHT":
        return p
    if direction == "LEFT":
        return {(6 - x, y) for x, y in p}
    if direction == "UP":
        return {(y, 6 - x) for x, y in p}
    if direction == "DOWN":
        return {(y, x) for x, y in p}
    raise KeyError(direction)


def diagonal_arrow(style):
    """Pointing north east."""
    p = {(i, 6 - i) for i in range(7)}
    if style == "DOUBLE":
        p = {(i, 5 - i) for i in range(6)} | {(i + 1, 6 - i) for i in range(6)}
    p |= {(x, 0) for x in range(3, 7)} | {(6, y) for y in range(0, 4)}
    return p


def draw_arrow(c):
    name = unicodedata.name(chr(c), "")
    if "ARROW" not in name and "HARPOON" not in name:
        return None
    words = name.split()
    if name in SPECIAL_ARROWS:
        return bits(*SPECIAL_ARROWS[name])
    if words[0] in ("NORTH", "SOUTH"):
        p = diagonal_arrow("DOUBLE" if "DOUBLE" in words else "")
        if "BAR" in words or "CORNER" in words:
            p |= {(0, 6), (0, 5), (1, 6)} if "CORNER" in words else {(x, 0) for x in range(7)}
        if words[0] == "SOUTH":
            p = {(x, 6 - y) for x, y in p}
        if words[1] == "WEST":
            p = {(6 - x, y) for x, y in p}
        return from_pixels(p)
    dirs = {"LEFTWARDS": "LEFT", "RIGHTWARDS": "RIGHT", "UPWARDS": "UP", "DOWNWARDS": "DOWN"}
    if words[0] in ("LEFT", "UP") and words[1] in ("RIGHT", "DOWN"):
        d = "RIGHT" if words[0] == "LEFT" else "UP"
        if "DOUBLE" in words:
            p = double_shaft(1, 5) | double_head(6) | {(6 - x, y) for x, y in double_head(6)}
        elif "WAVE" in words:
            p = {(1, 2), (2, 3), (3, 4), (4, 3), (5, 2)} | right_arrow(6, 3, 5) | {(0, 2), (1, 1), (1, 3), (0, 3)}
        else:  # white, up-down
            p = white_arrow() | {(6 - x, y) for x, y in white_arrow()}
        return from_pixels(turn(p, d))
    if words[0] == "THREE":
        p = right_arrow(6, 1, 0, 1) | right_arrow(6, 3, 0, 1) | right_arrow(6, 5, 0, 1)
        return from_pixels(p)
    d = dirs.get(words[0])
    if d is None:
        return None
    if " OVER " in name or " OF " in name or "PAIRED" in words:
        # Two arrows, one above the other (in the right-pointing frame).
        first, second = d, d
        if " OVER " in name or " OF " in name:
            other = words[words.index("OVER" if "OVER" in words else "OF") + 1]
            second = dirs[other]
        harpoon = "HARPOON" in words
        if first in ("UP", "DOWN"):
            # Side by side: the first on the left.
            return from_pixels(vertical_arrow(1, first) | vertical_arrow(5, second))
        return from_pixels(turn(small_arrow(1, harpoon, "UP"), first) | turn(small_arrow(5, harpoon, "DOWN"), second))
    if "HARPOON" in words:
        barb = words[-1]
        # In the right-pointing frame: turning up or down puts the frame's upper side on the
        # left, and leftwards keeps it on top.
        half = "UP" if barb in ("UPWARDS", "LEFTWARDS") else "DOWN"
        p = {(x, 3) for x in range(7)}
        p |= {(5, 2), (4, 1)} if half == "UP" else {(5, 4), (4, 5)}
        return from_pixels(turn(p, d))
    if "WHITE" in words:
        p = white_arrow()
        if "DOUBLE" in words:
            p = white_arrow(tip=6, back=1) | {(2, y) for y in range(1, 6)}
        if "BAR" in words or "WALL" in words:
            p |= {(0, y) for y in range(7)}
        if "PEDESTAL" in words:
            p |= {(0, y) for y in range(1, 6)} | {(x, 1) for x in range(0, 2)} | {(x, 5) for x in range(0, 2)}
            if "HORIZONTAL" in words:
                p |= {(1, 3)}
            if "VERTICAL" in words:
                p |= {(1, y) for y in range(2, 5)}
        return from_pixels(turn(p, d))
    p = right_arrow()
    if "DOUBLE" in words and "STROKE" not in words:
        p = double_shaft(0, 5) | double_head(6)
    if "TRIPLE" in words:
        p = double_shaft(0, 5) | double_head(6) | {(x, 3) for x in range(0, 5)}
    if "TWO" in words and "HEADED" in words:
        p |= {(x - 2, y) for x, y in right_arrow(6, 3, 6)}
    if "TAIL" in words:
        p |= {(0, 1), (1, 2), (0, 5), (1, 4)}
    if "FROM" in words and "BAR" in words:
        p |= {(0, y) for y in range(1, 6)}
    if "TO" in words and "BAR" in words:
        p |= {(7, y) for y in range(0, 7)}
        p = {(x - 1, y) for x, y in p if x > 0} | {(6, y) for y in range(7)}
    if "HOOK" in words:
        p |= {(0, 2), (0, 1), (1, 0), (2, 0), (3, 1)} if d == "RIGHT" else {(0, 2), (0, 1), (1, 0), (2, 0), (3, 1)}
    if "LOOP" in words:
        p |= {(1, 2), (1, 1), (2, 0), (3, 1), (3, 2)}
    if "ZIGZAG" in words:
        p = {(0, 0), (1, 1), (2, 2), (3, 1), (4, 0)} | {(x, 3) for x in range(0, 0)}
        p = {(y, x) for x, y in ({(0, 3), (1, 2), (2, 1), (3, 2), (4, 3), (5, 4)} | right_arrow(6, 3, 6))}
        return from_pixels(p)
    if "SQUIGGLE" in words:
        p = {(0, 3), (1, 2), (2, 3), (3, 4), (4, 3)} | right_arrow(6, 3, 4)
    if "DASHED" in words:
        p = {(x, y) for x, y in p if not (y == 3 and x in (1, 3))}
    if "STROKE" in words:
        p |= {(3, y) for y in range(1, 6)}
        if "DOUBLE" in words:
            p |= {(1, y) for y in range(1, 6)}
    if "OPEN-HEADED" in words:
        p = {(x, 3) for x in range(0, 7)} | {(5, 2), (4, 1), (5, 4), (4, 5)}
    if "TIP" in words or "CORNER" in words:
        return None
    return from_pixels(turn(p, d))


def double_shaft(start, end):
    return {(x, 2) for x in range(start, end + 1)} | {(x, 4) for x in range(start, end + 1)}


def double_head(tip):
    return {(tip, 3), (tip - 1, 2), (tip - 1, 4), (tip - 2, 1), (tip - 2, 5), (tip - 3, 0), (tip - 3, 6)}


def white_arrow(tip=6, back=0):
    p = {(x, 2) for x in range(back, 4)} | {(x, 4) for x in range(back, 4)} | {(back, 3)}
    p |= {(3, 1), (3, 0), (3, 5), (3, 6), (4, 1), (4, 5), (5, 2), (5, 4), (6, 3)}
    return p


def vertical_arrow(col, direction):
    """A thin arrow up or down in one column."""
    p = {(col, y) for y in range(7)}
    tip = 1 if direction == "UP" else 5
    return p | {(col - 1, tip), (col + 1, tip)}


def small_arrow(row, harpoon, barb):
    p = {(x, row) for x in range(0, 7)}
    if harpoon:
        p |= {(5, row - 1), (4, row - 2)} if barb == "UP" else {(5, row + 1), (4, row + 2)}
    else:
        p |= {(5, row - 1), (5, row + 1)}
    return p


SPECIAL_ARROWS = {
    "UPWARDS ARROW WITH TIP LEFTWARDS": ("..#.....", ".##.....", "#######.", ".##...#.", "..#...#.", "......#.", "......#."),
    "UPWARDS ARROW WITH TIP RIGHTWARDS": (".....#..", ".....##.", "#######.", "#....##.", "#....#..", "#.......", "#......."),
    "DOWNWARDS ARROW WITH TIP LEFTWARDS": ("......#.", "......#.", "..#...#.", ".##...#.", "#######.", ".##.....", "..#....."),
    "DOWNWARDS ARROW WITH TIP RIGHTWARDS": ("#.......", "#.......", "#....#..", "#....##.", "#######.", ".....##.", ".....#.."),
    "RIGHTWARDS ARROW WITH CORNER DOWNWARDS": ("######..", ".....#..", ".....#..", ".....#..", "...#.#.#", "....###.", ".....#.."),
    "ANTICLOCKWISE TOP SEMICIRCLE ARROW": ("..###...", ".#...#..", "#.....#.", "#.....#.", "###...#.", ".#......", "........"),
    "CLOCKWISE TOP SEMICIRCLE ARROW": ("...###..", "..#...#.", ".#.....#", ".#.....#", ".#...###", "......#.", "........"),
    "ANTICLOCKWISE OPEN CIRCLE ARROW": ("..####..", ".##..##.", "#......#", "#......#", "#...###.", ".#...##.", "..####..", ""),
    "CLOCKWISE OPEN CIRCLE ARROW": ("..####..", ".##..##.", "#......#", "#......#", ".###...#", ".##...#.", "..####..", ""),
    "NORTH WEST ARROW TO CORNER": ("#######.", "#.......", "#.###...", "#.##....", "#.#.#...", "#....#..", "#.....#."),
    "SOUTH EAST ARROW TO CORNER": ("#.....#.", ".#....#.", "..#.#.#.", "...##.#.", "..###.#.", "......#.", "#######."),
    "LEFTWARDS ARROW TO BAR OVER RIGHTWARDS ARROW TO BAR": ("#.#.....", "##......", "#######.", "##......", "#.#...#.", "......##", ".#######", "......##"),
}


# Symbols the system's own texts use that no console font draws, drawn by hand.
SYMBOLS = {
    0x2261: ("", "#######.", "", "#######.", "", "#######."),  # identical to (a menu)
    0x229B: ("..###...", ".#...#..", "#.#.#.#.", "#.###.#.", "#.#.#.#.", ".#...#..", "..###..."),
    0x2301: ("....##..", "...##...", "..##....", ".######.", "....##..", "...##...", "..##...."),
    0x232B: ("", "..#####.", ".#.#.##.", "#...#.#.", ".#.#.##.", "..#####."),  # erase to the left
    0x2713: ("", "......#.", ".....##.", "#...##..", "##.##...", ".###....", "..#....."),
    0x2717: ("#.....#.", "##...##.", ".##.##..", "..###...", ".##.##..", "##...##.", "#.....#."),
}


def draw_symbol(c):
    return bits(*SYMBOLS[c]) if c in SYMBOLS else None


# Geometric shapes, drawn by rule from their names.
def box(x0, y0, x1, y1, filled):
    return {
        (x, y)
        for x in range(x0, x1 + 1)
        for y in range(y0, y1 + 1)
        if filled or x in (x0, x1) or y in (y0, y1)
    }


SQUARE = (0, 0, 6, 6)
DISC = {(x, y) for x in range(7) for y in range(7) if (x - 3) ** 2 + (y - 3) ** 2 <= 10}
RING = {p for p in DISC if any((p[0] + dx, p[1] + dy) not in DISC for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))}
TRIANGLE = {(x, y) for y in range(1, 7) for x in range(7) if abs(x - 3) <= y - 1 + (y - 1) // 3 - 1 or abs(x - 3) * 2 <= (y - 1) * 1.5}


def outline(p):
    return {(x, y) for x, y in p if any((x + dx, y + dy) not in p for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))}


def point_triangle(direction, small):
    if small:
        up = {(3, 2), (2, 3), (3, 3), (4, 3), (1, 4), (2, 4), (3, 4), (4, 4), (5, 4)}
    else:
        up = {(3, 0), (3, 1), (2, 2), (3, 2), (4, 2)} | {(x, 3) for x in range(2, 5)}
        up |= {(x, 4) for x in range(1, 6)} | {(x, 5) for x in range(1, 6)} | {(x, 6) for x in range(0, 7)}
    if direction in ("RIGHT", "LEFT"):
        # Turned down, the apex is on the left: a left-pointing triangle.
        left = turn(up, "DOWN")
        return left if direction == "LEFT" else turn(left, "LEFT")
    return up if direction == "UP" else {(x, 6 - y) for x, y in up}


def draw_shape(c):
    if not 0x25A0 <= c <= 0x25FF:
        return None
    name = unicodedata.name(chr(c))
    w = set(name.split())
    halves = {
        "LEFT": lambda x, y: x <= 3,
        "RIGHT": lambda x, y: x >= 3,
        "UPPER": lambda x, y: y <= 3,
        "LOWER": lambda x, y: y >= 3,
    }
    if "SQUARE" in w:
        if "SMALL" in w and "CONTAINING" not in w:
            p = box(2, 2, 5, 5, "BLACK" in w) if "MEDIUM" not in w else box(1, 1, 5, 5, "BLACK" in w)
        elif "MEDIUM" in w:
            p = box(1, 1, 6, 6, "BLACK" in w)
        else:
            p = box(*SQUARE, False)
        if "ROUNDED" in w:
            p -= {(0, 0), (6, 0), (0, 6), (6, 6)}
            p |= {(1, 1), (5, 1), (1, 5), (5, 5)}
        if "CONTAINING" in w:
            p |= box(2, 2, 4, 4, True)
        if "HORIZONTAL" in w and "FILL" in w:
            p |= {(x, y) for x in range(7) for y in (2, 4)}
        if "VERTICAL" in w and "FILL" in w:
            p |= {(x, y) for x in (2, 4) for y in range(7)}
        if "ORTHOGONAL" in w:
            p |= {(x, y) for x in range(7) for y in range(7) if x in (2, 4) or y in (2, 4)}
        if "UPPER LEFT TO LOWER RIGHT" in name:
            p |= {(x, y) for x in range(7) for y in range(7) if (x - y) % 3 == 0}
        if "UPPER RIGHT TO LOWER LEFT" in name:
            p |= {(x, y) for x in range(7) for y in range(7) if (x + y) % 3 == 0}
        if "DIAGONAL CROSSHATCH" in name:
            p |= {(x, y) for x in range(7) for y in range(7) if (x - y) % 3 == 0 or (x + y) % 3 == 0}
        if "HALF BLACK" in name:
            if "DIAGONAL" in w:
                keep = (lambda x, y: x + y <= 6) if "UPPER" in w else (lambda x, y: x + y >= 6)
            else:
                keep = halves[next(k for k in halves if k in w)]
            p |= {(x, y) for x in range(7) for y in range(7) if keep(x, y)}
        if "BISECTING" in w:
            p |= {(3, y) for y in range(7)}
        if "QUADRANT" in w:
            qx = 0 if "LEFT" in w else 3
            qy = 0 if "UPPER" in w else 3
            p |= box(qx, qy, qx + 3, qy + 3, False)
        return from_pixels(p)
    if "RECTANGLE" in w:
        p = box(2, 0, 5, 6, "BLACK" in w) if "VERTICAL" in w else box(0, 2, 6, 5, "BLACK" in w)
        return from_pixels(p)
    if "PARALLELOGRAM" in w:
        p = {(x + (5 - y) // 2, y) for y in range(2, 6) for x in range(0, 5)}
        return from_pixels(p if "BLACK" in w else outline(p))
    if "POINTER" in w:
        d = "RIGHT" if "RIGHT-POINTING" in w else "LEFT"
        p = {(x, y) for x in range(7) for y in range(1, 6) if abs(y - 3) * 3 <= 6 - x}
        p = turn(p, d)
        return from_pixels(p if "BLACK" in w else outline(p))
    if "TRIANGLE" in w and any(k.endswith("-POINTING") for k in w):
        d = next(k for k in w if k.endswith("-POINTING"))[: -len("-POINTING")]
        p = point_triangle(d, "SMALL" in w)
        if "WHITE" in w or "HALF" in w:
            full = p
            p = outline(p)
            if "DOT" in w:
                p |= {(3, 4)}
            if "HALF" in w:
                keep = halves["LEFT" if "LEFT" in w else "RIGHT"]
                p |= {q for q in full if keep(*q)}
        return from_pixels(p)
    if "TRIANGLE" in w:  # corner triangles
        corner = [k for k in ("UPPER", "LOWER") if k in w][0], [k for k in ("LEFT", "RIGHT") if k in w][0]
        p = {(x, y) for x in range(7) for y in range(7)}
        cx = 0 if corner[1] == "LEFT" else 6
        cy = 0 if corner[0] == "UPPER" else 6
        p = {(x, y) for x, y in p if abs(x - cx) + abs(y - cy) <= 6}
        return from_pixels(p if "BLACK" in w else outline(p))
    if "DIAMOND" in w or "LOZENGE" in w:
        if "LOZENGE" in w:
            p = outline({(x, y) for x in range(7) for y in range(7) if abs(x - 3) * 2 + abs(y - 3) <= 4})
        else:
            p = outline({(x, y) for x in range(7) for y in range(7) if abs(x - 3) + abs(y - 3) <= 3})
        return from_pixels(p)
    if "BULLET" in w:
        return from_pixels(outline({(x, y) for x in range(2, 6) for y in range(2, 6)} - {(2, 2), (5, 2), (2, 5), (5, 5)}))
    if "CIRCLE" in w or "FISHEYE" in w or "BULLSEYE" in w or "ARC" in w:
        p = set(RING)
        small_disc = box(2, 2, 4, 4, True) - {(2, 2), (4, 2), (2, 4), (4, 4)}
        if "FISHEYE" in w:
            p |= small_disc
        if "BULLSEYE" in w:
            p |= outline(small_disc) | {(3, 3)} - {(3, 3)}
        if "DOTTED" in w:
            p = {(x, y) for x, y in p if (x + y) % 2 == 0}
        if "VERTICAL" in w and "FILL" in w:
            p |= {(x, y) for x, y in DISC if x % 2 == 1}
        if "INVERSE" in w:
            full = {(x, y) for x in range(8) for y in range(8)}
            keep = halves["UPPER" if "UPPER" in w else "LOWER"]
            inside = {q for q in DISC if q not in RING}
            p = {(x, y) for x, y in full - inside if (y <= 3 if keep is halves["UPPER"] else y >= 4)}
            return from_pixels(p)
        if "QUADRANT" in w and "ARC" in w or "HALF CIRCLE" in name:
            keeps = [halves[k] for k in halves if k in w]
            p = {q for q in RING if all(k(*q) for k in keeps)}
            return from_pixels(p)
        if "HALF BLACK" in name and "CIRCLE WITH" not in name:
            keep = halves["LEFT" if "LEFT" in w else "RIGHT"]
            return from_pixels({q for q in DISC if keep(*q)})
        if "HALF BLACK" in name:
            keep = halves[next(k for k in ("LEFT", "RIGHT", "LOWER", "UPPER") if k in w)]
            p |= {q for q in DISC if keep(*q)}
        if "QUADRANT BLACK" in name:
            if "ALL BUT" in name:
                p |= {(x, y) for x, y in DISC if not (x <= 3 and y <= 3)}
            else:
                p |= {(x, y) for x, y in DISC if x >= 3 and y <= 3}
        if "WHITE CIRCLE WITH" in name and "QUADRANT" in w:
            hx = halves["LEFT" if "LEFT" in w else "RIGHT"]
            hy = halves["UPPER" if "UPPER" in w else "LOWER"]
            p |= {(x, y) for x, y in DISC if (x == 3 or y == 3) and hx(x, y) and hy(x, y)}
        return from_pixels(p)
    return None


def main() -> int:
    out, paths = sys.argv[1], sys.argv[2:]
    fonts = [load_psf(p) for p in paths]
    b = Builder(fonts)
    base, missing, blank = [], [], []
    for c in range(0x20, 0x7F):
        g = b.glyph(c)
        if g is None:
            missing.append(c)
        base.append(g)
    extra = []
    for c in EXTRA:
        g = b.glyph(c)
        if g is None:
            missing.append(c)
        elif g == BLANK and c != 0x00A0:
            blank.append(c)
        extra.append((c, g))
    if missing or blank:
        sys.stderr.write(
            "gen_glyphs: no glyph for %s\n" % " ".join("U+%04X" % c for c in missing + blank)
        )
        return 1
    lines = [
        "// Generated by scripts/gen_glyphs.py from %s; do not edit."
        % ", ".join(os.path.basename(p) for p in paths),
        '#include "graphics/font/glyph_table.h"',
        "",
        "namespace zelko::font::internal {",
        "",
        "const std::array<Glyph8, kBaseGlyphs> kBaseTable = {{",
    ]
    for c, g in zip(range(0x20, 0x7F), base):
        lines.append("    {%s},  // U+%04X" % (", ".join("0x%02X" % r for r in g), c))
    lines += ["}};", "", "const std::array<ExtraGlyph, kExtraGlyphs> kExtraTable = {{"]
    for c, g in extra:
        lines.append("    {0x%04X, {%s}}," % (c, ", ".join("0x%02X" % r for r in g)))
    lines += ["}};", "", "}  // namespace zelko::font::internal", ""]
    with open(out + ".tmp", "w") as f:
        f.write("\n".join(lines))
    os.replace(out + ".tmp", out)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except FontError as e:
        sys.stderr.write("gen_glyphs: %s\n" % e)
        sys.exit(1)
