"""Reading a guest's screen (a qmp.Picture) the way the desktop draws it: boxes of one colour,
and text in the system's 8x8 bitmap font, matched cell for cell against the font's own
tables, which the build derives into <tree>/gen/graphics/font/glyph_table.cpp.

The bitmap font draws the set bits of a glyph in the text's colour over whatever lies beneath
(scale 1: one screen pixel a bit), so a text is found where the pixels of exactly that colour
within its 8-pixel-high box are the glyphs' set bits, and reading a cell is looking its bits
up among the glyphs. Masks of a colour are made with PIL, whose per-pixel work runs in C."""
import os
import re

from PIL import Image, ImageChops

CELL = 8


class ScreenError(Exception):
    pass


def glyph_table_path(binary):
    """The generated glyph tables of the build tree that holds this tarmun
    (<tree>/src/main/tarmun)."""
    tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(binary))))
    return os.path.join(tree, "gen", "graphics", "font", "glyph_table.cpp")


class Glyphs:
    """The 8x8 glyphs by character: eight rows from the top, bit 7 the leftmost pixel."""

    def __init__(self, path):
        try:
            with open(path, encoding="utf-8") as f:
                source = f.read()
        except OSError as e:
            raise ScreenError("glyphs: %s" % e)
        row = r"\{((?:0x[0-9A-Fa-f]{2},\s*){7}0x[0-9A-Fa-f]{2})\}"
        self.rows = {}
        for m in re.finditer(row + r",\s*// U\+([0-9A-F]{4,6})", source):  # the base table
            self.rows[chr(int(m.group(2), 16))] = tuple(int(b, 16) for b in m.group(1).split(","))
        for m in re.finditer(r"\{0x([0-9A-Fa-f]{4,6}),\s*" + row + r"\}", source):  # the extras
            self.rows[chr(int(m.group(1), 16))] = tuple(int(b, 16) for b in m.group(2).split(","))
        if len(self.rows) < 95 or any(chr(c) not in self.rows for c in range(0x20, 0x7F)):
            raise ScreenError("glyphs: %s lacks the printable ASCII glyphs" % path)
        # Reading prefers ASCII where two characters share a glyph.
        self.by_rows = {}
        for ch in sorted(self.rows, key=lambda c: (ord(c) >= 0x7F, ord(c))):
            self.by_rows.setdefault(self.rows[ch], ch)

    def glyph(self, ch):
        """A character without a glyph is drawn as an empty cell."""
        return self.rows.get(ch, (0,) * CELL)

    def pattern(self, text):
        """The text's eight pixel rows as bytes, 1 where a bit is set and 0 elsewhere."""
        out = []
        for r in range(CELL):
            line = bytearray()
            for ch in text:
                bits = self.glyph(ch)[r]
                line += bytes((bits >> (7 - i)) & 1 for i in range(CELL))
            out.append(bytes(line))
        return out


class Mask:
    """Where a picture shows exactly one colour: a row of 0 and 1 bytes for each pixel row."""

    def __init__(self, pic, colour):
        self.width, self.height = pic.width, pic.height
        img = Image.frombytes("RGB", (pic.width, pic.height), pic.rgb)
        bands = [b.point(lambda v, want=want: 255 if v == want else 0)
                 for b, want in zip(img.split(), colour)]
        both = ImageChops.darker(ImageChops.darker(bands[0], bands[1]), bands[2])
        data = both.point(lambda v: 1 if v else 0).tobytes()
        self.rows = [data[y * self.width:(y + 1) * self.width] for y in range(self.height)]

    def find(self, glyphs, text, box=None):
        """The top-left corner of the first place, row by row, where the colour draws exactly
        `text` in the bitmap font within box (x0, y0, x1, y1; the whole picture without one);
        None when it is nowhere."""
        x0, y0, x1, y1 = box or (0, 0, self.width, self.height)
        want = glyphs.pattern(text)
        width = len(want[0])
        # The row with the most set bits narrows the search the most.
        key = max(range(CELL), key=lambda r: want[r].count(1))
        for y in range(max(y0, 0), min(y1, self.height) - CELL + 1):
            row = self.rows[y + key]
            x = row.find(want[key], max(x0, 0), min(x1, self.width))
            while x >= 0:
                if all(self.rows[y + r][x:x + width] == want[r] for r in range(CELL)):
                    return x, y
                x = row.find(want[key], x + 1, min(x1, self.width))
        return None

    def read(self, glyphs, x, y, cells):
        """The characters of `cells` cells from (x, y), "?" for a cell that is no glyph; the
        blanks at the end dropped."""
        out = []
        for i in range(cells):
            rows = []
            for r in range(CELL):
                bits = self.rows[y + r][x + i * CELL:x + (i + 1) * CELL]
                rows.append(sum(b << (7 - j) for j, b in enumerate(bits)))
            out.append(glyphs.by_rows.get(tuple(rows), "?"))
        return "".join(out).rstrip()

    def lines(self, glyphs, x, y, cells, count):
        """`count` lines of text from (x, y), one every 8 pixel rows."""
        return [self.read(glyphs, x, y + CELL * i, cells) for i in range(count)
                if y + CELL * (i + 1) <= self.height]


def rgb(colour):
    """(red, green, blue) of a 0xAARRGGBB or 0xRRGGBB colour."""
    return (colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF


def all_of(pic, points):
    """Whether every (x, y, (r, g, b)) is on the picture."""
    return all(pic.at(x, y) == colour for x, y, colour in points)


def differences(a, b, allowed=()):
    """Pixels that differ between two pictures of one size outside the allowed boxes (x0, y0,
    x1, y1, half-open): their count and bounding box, (0, None) when none."""
    if (a.width, a.height) != (b.width, b.height):
        raise ScreenError("pictures of %dx%d and %dx%d" % (a.width, a.height, b.width, b.height))
    ia = Image.frombytes("RGB", (a.width, a.height), a.rgb)
    ib = Image.frombytes("RGB", (b.width, b.height), b.rgb)
    # The largest difference of the three channels: a change of one step in one counts.
    r, g, b = ImageChops.difference(ia, ib).split()
    diff = ImageChops.lighter(ImageChops.lighter(r, g), b).point(lambda v: 255 if v else 0)
    for x0, y0, x1, y1 in allowed:
        diff.paste(0, (x0, y0, x1, y1))
    box = diff.getbbox()
    if box is None:
        return 0, None
    return diff.histogram()[255], box
