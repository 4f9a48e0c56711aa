"""A small client of QEMU's machine protocol (QMP) on a unix socket, for the scenarios that
look at the guest's screen and type at its keyboard and pointer: the capabilities handshake,
commands with their replies (asynchronous events are skipped), `screendump` in PNG form
decoded here with zlib, and `input-send-event`. Every wait has a time-out."""
import json
import os
import re
import socket
import struct
import tempfile
import time
import zlib


class QMPError(Exception):
    pass


class Picture:
    """Pixels of a screen as rows of (red, green, blue) bytes, three a pixel."""

    def __init__(self, width, height, rgb):
        self.width = width
        self.height = height
        self.rgb = rgb

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_png(data):
    """A Picture of an 8-bit RGB or RGBA PNG without interlacing (what QEMU writes)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise QMPError("screendump: not a PNG file")
    pos, header, idat = 8, None, []
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length:
            raise QMPError("screendump: PNG chunk %r cut short" % kind)
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    if header is None:
        raise QMPError("screendump: PNG without IHDR")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise QMPError("screendump: PNG depth %d colour type %d interlace %d not handled" %
                       (depth, colour, interlace))
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        raise QMPError("screendump: PNG holds %d bytes of pixels, want %d" %
                       (len(raw), height * (stride + 1)))
    out = bytearray(width * height * 3)
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                upleft = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + _paeth(left, prev[i], upleft)) & 0xFF
        elif kind != 0:
            raise QMPError("screendump: PNG row filter %d" % kind)
        if bpp == 3:
            out[y * width * 3:(y + 1) * width * 3] = line
        else:
            row = out[y * width * 3:(y + 1) * width * 3]
            row[0::3], row[1::3], row[2::3] = line[0::4], line[1::4], line[2::4]
            out[y * width * 3:(y + 1) * width * 3] = row
        prev = line
    return Picture(width, height, bytes(out))


def decode_ppm(data):
    """A Picture of a binary PPM (P6, 8 bits a channel), QEMU's quick screendump form."""
    # One white-space byte ends the header: the pixels may begin with such bytes themselves.
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not header:
        raise QMPError("screendump: not an 8-bit P6 PPM file")
    width, height = int(header.group(1)), int(header.group(2))
    rgb = data[header.end():]
    if len(rgb) != width * height * 3:
        raise QMPError("screendump: PPM holds %d bytes of pixels, want %d" %
                       (len(rgb), width * height * 3))
    return Picture(width, height, rgb)


class QMP:
    def __init__(self, path, timeout=30):
        """Connects to QEMU's socket at `path`, retrying while QEMU starts, and negotiates."""
        self.timeout = timeout
        deadline = time.monotonic() + timeout
        while True:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.settimeout(timeout)
            try:
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self.sock.close()
                if time.monotonic() > deadline:
                    raise QMPError("qmp: no socket at %s after %ds" % (path, timeout))
                time.sleep(0.1)
        self.buf = b""
        greeting = self._read()
        if "QMP" not in greeting:
            raise QMPError("qmp: greeting %r" % greeting)
        self.command("qmp_capabilities")

    def _read(self):
        while b"\n" not in self.buf:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise QMPError("qmp: no reply in %ds" % self.timeout)
            if not chunk:
                raise QMPError("qmp: QEMU closed the socket")
            self.buf += chunk
        line, _, self.buf = self.buf.partition(b"\n")
        return json.loads(line)

    def command(self, name, **arguments):
        """The command's return value; QMPError carries QEMU's error description."""
        msg = {"execute": name}
        if arguments:
            msg["arguments"] = arguments
        self.sock.sendall(json.dumps(msg).encode() + b"\n")
        while True:
            reply = self._read()
            if "event" in reply:
                continue
            if "error" in reply:
                raise QMPError("qmp: %s: %s" % (name, reply["error"].get("desc", reply["error"])))
            return reply.get("return")

    def screendump(self, device=None, form="png"):
        """What the guest's display shows now, as a Picture. The form "ppm" is uncompressed:
        quicker to take, for watching a screen that shows only for a moment."""
        fd, path = tempfile.mkstemp(prefix="zelko-screendump-", suffix="." + form)
        os.close(fd)
        try:
            args = {"filename": path, "format": form}
            if device:
                args["device"] = device
            self.command("screendump", **args)
            with open(path, "rb") as f:
                data = f.read()
            return decode_png(data) if form == "png" else decode_ppm(data)
        finally:
            os.unlink(path)

    def send_input(self, *events, device=None):
        """Sends the events to the input devices bound to the display `device`, or without one
        to those QEMU picks (the last keyboard or pointer the guest's driver took up)."""
        if device:
            self.command("input-send-event", device=device, events=list(events))
        else:
            self.command("input-send-event", events=list(events))

    def close(self):
        self.sock.close()


# Events for send_input. Keys are QEMU's key names ("a", "shift", "ret"); axes "x" and "y";
# buttons "left", "right", "middle". Absolute positions run from 0 to 32767.
def key(name, down):
    return {"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": name}}}


def rel(axis, value):
    return {"type": "rel", "data": {"axis": axis, "value": value}}


def abs_(axis, value):
    return {"type": "abs", "data": {"axis": axis, "value": value}}


def btn(button, down):
    return {"type": "btn", "data": {"down": down, "button": button}}


# The keys that type each character on a US layout besides the letters and digits, which are
# their own key names: QEMU's key name, and whether shift is held.
_CHAR_KEYS = {" ": ("spc", False), "-": ("minus", False), "_": ("minus", True),
              "=": ("equal", False), "+": ("equal", True), ".": ("dot", False),
              ",": ("comma", False), "/": ("slash", False), ":": ("semicolon", True),
              ";": ("semicolon", False), "'": ("apostrophe", False), "\n": ("ret", False),
              ">": ("dot", True), "|": ("backslash", True)}


def typing(text):
    """The key events that type `text`, a press and a release a character (with shift around
    the capitals and shifted marks), in order."""
    events = []
    for ch in text:
        if ch.isascii() and ch.isalnum():
            name, shifted = ch.lower(), ch.isupper()
        elif ch in _CHAR_KEYS:
            name, shifted = _CHAR_KEYS[ch]
        else:
            raise QMPError("typing: no key for %r" % ch)
        if shifted:
            events.append(key("shift", True))
        events += [key(name, True), key(name, False)]
        if shifted:
            events.append(key("shift", False))
    return events

