#!/usr/bin/env python3
"""The display and the input devices under QEMU (TCG) with Debian's kernel, looked at and
driven from outside through QEMU's machine protocol (QMP) on a unix socket.

Two machines, each with QEMU's virtio keyboard, mouse and tablet: one with the standard VGA
card (the bochs DRM driver, whose fbdev device is a shadow that shows writes after a DIRTYFB
call) and the boot splash switched on through the firmware item opt/zelko.splash; one with a
virtio GPU. The image carries the DRM and input modules with their dependencies, which the
early phase loads, and display_check, a static program of ours. Each machine boots for the
first time: the owner is made on the graphical set-up screen (typed through QMP), the desktop
that the boot menu runs first is quit from its system menu, and the owner logs in at the boot
menu and runs display_check from the console shell:
- `display_check fb`: the framebuffer device through the framebuffer package draws a known
  pattern (eight bars, a block of one-pixel checks);
- `display_check drm`: the same through the display stack's DRM display;
- `display_check input`: the merged event queue of the input package, each event and the
  pointer folded from them.
After "drawn" the screen is taken with `screendump` and compared with the pattern pixel for
pixel, and again after a small part has changed and been flushed alone; keys, relative and
absolute moves and a button are sent with `input-send-event` and must come out of the queue
with their Linux codes, and so must a key of a keyboard plugged in (`device_add`) while the
queue is read. While the machine with the splash switched on boots, its screen must show the
splash's background and title.

Beside them the real peers, run from the same shell in the guest (each packed with the shared
libraries ldd lists, skipped with a note where the host lacks it): fbset must report the
geometry and line length display_check's fb mode opened; modetest must list, first among the
modes of the highest refresh, the size and refresh the DRM output set; evtest must list the
event devices the reader listed, with their names, and the tablet's ABS_X maximum the reader
printed.

Usage: qemu_display.py path/to/tarmun [path/to/display_check]; without the second argument
the program is taken from the build tree of tarmun (<tree>/tests/integration/display_check);
the font's tables, by which the set-up screen and the desktop are read, always are (<tree>/gen).
Skips, with success, where QEMU, a kernel image or its bochs module is missing. Every wait has
a time-out and each boot a deadline; QEMU is killed whatever happens."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import desk
import qemu_boot as qb
import qemu_wifi as qw
import qmp
import screen

# The DRM drivers of the two cards and the input devices; their dependencies come from
# modules.dep. fbdev emulation is built into this kernel's drm_kms_helper. (scripts/qemu.sh
# packs the firmware-configuration device, through which the splash is switched on.)
MODULES = ["kernel/drivers/gpu/drm/tiny/bochs.ko", "kernel/drivers/gpu/drm/virtio/virtio-gpu.ko",
           "kernel/drivers/virtio/virtio_input.ko", "kernel/drivers/input/evdev.ko"]
INPUT_DEVICES = "-device virtio-keyboard-pci -device virtio-mouse-pci -device virtio-tablet-pci"
# The card is named so that input can be sent to the devices bound to its screen (below).
CARDS = {"bochs": "-vga none -device VGA,id=screen",
         "virtio": "-vga none -device virtio-gpu-pci,id=screen"}


# The peers, at their paths on the host and in the guest. evtest waits for events until it is
# interrupted, which a key typed at the serial console cannot do (it would end QEMU), so it
# runs under BusyBox's timeout.
FBSET, MODETEST, EVTEST, BUSYBOX = "/usr/bin/fbset", "/usr/bin/modetest", "/usr/bin/evtest", \
    "/bin/busybox"
PEERS = {"fbset": [FBSET], "modetest": [MODETEST], "evtest": [EVTEST, BUSYBOX]}
# The DRM driver's name that modetest -M takes, by card.
DRM_DRIVERS = {"bochs": "bochs-drm", "virtio": "virtio_gpu"}
EVTEST_TIME = 3  # seconds evtest runs before BusyBox's timeout ends it


def present_peers():
    """The peers whose files are all on the host; a note for each that is not."""
    present = set()
    for peer, files in PEERS.items():
        lacking = [f for f in files if not os.access(f, os.X_OK)]
        if lacking:
            print("qemu display e2e: the %s check is skipped: no %s on the host" %
                  (peer, " or ".join(lacking)))
        else:
            present.add(peer)
    return present


def unpacked(src, dst):
    """Copies a module, unpacking .ko.xz, .ko.zst and .ko.gz: the early phase loads plain .ko
    files only. Gives the plain name."""
    for suffix, tool in ((".xz", "xz"), (".zst", "zstd"), (".gz", "gzip")):
        if src.endswith(suffix):
            dst = dst[:-len(suffix)]
            with open(dst, "wb") as out:
                subprocess.run([tool, "-dc", src], stdout=out, check=True)
            return dst
    shutil.copy(src, dst)
    return dst


def extra_root(work, release, program, peers, name="display_check"):
    root = os.path.join(work, "extra")
    base = "/lib/modules/%s/" % release
    listed = []
    for m in qw.load_order(release, MODULES):
        dst = os.path.join(root, base.lstrip("/"), m)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        plain = unpacked(base + m, dst)
        listed.append(os.path.relpath(plain, os.path.join(root, base.lstrip("/"), "kernel")))
    with open(os.path.join(root, base.lstrip("/"), "modules.load"), "w") as f:
        f.write("# the display test's DRM cards and input devices\n")
        f.write("\n".join(listed) + "\n")
    # The debug sections only slow the kernel's unpacking of the image.
    subprocess.run(["objcopy", "--strip-debug", program, os.path.join(root, name)],
                   check=True)
    for peer in peers:
        for f in PEERS[peer]:
            if f == BUSYBOX:  # static: ldd has nothing to list
                os.makedirs(os.path.join(root, "bin"), exist_ok=True)
                shutil.copy(f, os.path.join(root, "bin", "busybox"))
            else:
                qw.copy_program(f, root)
    return root


def missing_prerequisite(release):
    why = qb.missing_prerequisite()
    if why:
        return why
    if not glob.glob("/lib/modules/%s/kernel/drivers/gpu/drm/tiny/bochs.ko*" % release):
        return "the kernel has no bochs DRM module"
    return None


class Console(desk.LogReading, qb.Console):
    """The serial console of one of the two machines, which its failures name."""

    def __init__(self, card, argv, env):
        super().__init__(argv, env)
        self.card = card

    def fail(self, why):
        sys.stderr.write("qemu display e2e: %s: %s; the console showed:\n%s\n" %
                         (self.card, why, "".join(self.log)))
        self.kill()
        sys.exit(1)


def boot(binary, kernel, work, extra, card, splash):
    sock = os.path.join(work, "qmp-%s.sock" % card)
    opts = "%s %s -qmp unix:%s,server=on,wait=off" % (CARDS[card], INPUT_DEVICES, sock)
    if splash:
        opts += " -fw_cfg name=opt/zelko.splash,string=1"
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_QEMU_KERNEL=kernel, ZELKO_QEMU_EXTRA=extra, ZELKO_QEMU_OPTS=opts,
               ZELKO_QEMU_UUID_FILE=os.path.join(work, "uuid-" + card))
    c = Console(card, ["/bin/sh", qb.QEMU_SH, binary, "NO_COLOR=1"], env)
    return c, sock


def log_in(c, q, binary, booted=None):
    """The first boot's owner is made on the set-up screen, the default desktop that follows
    is quit, and the owner logs in at the boot menu. booted(), when given, runs once the
    console reports the set-up, before the screen is first looked at."""
    at = c.wait("Device setup required")
    if booted:
        booted()
    d = desk.Desk(c, q, screen.Glyphs(screen.glyph_table_path(binary)))
    desk.boot_menu(c, d, desk.make_owner(c, d, at))
    qb.login(c)


def program_path(binary, given):
    if given:
        return given
    tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(binary))))
    return os.path.join(tree, "tests", "integration", "display_check")


# The pattern display_check draws (tests/e2e/display_check.cpp): eight bars, bar i over the
# columns i*w/8 to (i+1)*w/8, and a CHECKS-pixel square of one-pixel checks, white where x + y
# is odd, whose top-left corner is CHECKS_EDGE pixels in from the right and bottom edges.
BARS = [(0xff, 0x00, 0x00), (0x00, 0xff, 0x00), (0x00, 0x00, 0xff), (0xff, 0xff, 0x00),
        (0x00, 0xff, 0xff), (0xff, 0x00, 0xff), (0x80, 0x40, 0x20), (0x20, 0x40, 0x80)]
CHECKS, CHECKS_EDGE = 64, 100
# Seconds display_check keeps each picture up, and of those how long it may take to reach the
# screen; the rest leaves room for slow screenshots on a loaded machine. (An interrupt typed
# at the console would end QEMU, not the program.)
HOLD, SETTLE = 15, 6


# The change that follows: a BOX_W x BOX_H box of BOX at (w/3, h/3), the last pixel white.
BOX, BOX_W, BOX_H = (0x12, 0x34, 0x56), 48, 32


def pattern(w, h, changed=False):
    bars = bytearray()
    for i in range(8):
        bars += bytes(BARS[i]) * ((i + 1) * w // 8 - i * w // 8)
    rows = [bytes(bars)] * h
    x0, y0 = w - CHECKS_EDGE, h - CHECKS_EDGE
    for y in range(y0, y0 + CHECKS):
        row = bytearray(bars)
        for x in range(x0, x0 + CHECKS):
            row[x * 3:x * 3 + 3] = b"\xff\xff\xff" if (x + y) & 1 else b"\x00\x00\x00"
        rows[y] = bytes(row)
    if changed:
        for y in range(h // 3, h // 3 + BOX_H):
            row = bytearray(rows[y])
            row[w // 3 * 3:(w // 3 + BOX_W) * 3] = bytes(BOX) * BOX_W
            rows[y] = bytes(row)
        rows[h - 1] = rows[h - 1][:-3] + b"\xff\xff\xff"
    return qmp.Picture(w, h, b"".join(rows))


def differences(got, want):
    """What differs between the screen and the pattern, in a few words."""
    if (got.width, got.height) != (want.width, want.height):
        return "the screen is %dx%d, the pattern %dx%d" % (got.width, got.height, want.width,
                                                            want.height)
    bad, first = 0, []
    x0, y0, x1, y1 = got.width, got.height, -1, -1
    for y in range(got.height):
        row = slice(y * got.width * 3, (y + 1) * got.width * 3)
        if got.rgb[row] == want.rgb[row]:
            continue
        for x in range(got.width):
            if got.at(x, y) != want.at(x, y):
                bad += 1
                x0, y0, x1, y1 = min(x0, x), min(y0, y), max(x1, x), max(y1, y)
                if len(first) < 4:
                    first.append("(%d,%d) %02x%02x%02x not %02x%02x%02x" %
                                 ((x, y) + got.at(x, y) + want.at(x, y)))
    return "%d pixels differ within (%d,%d)-(%d,%d): %s" % (bad, x0, y0, x1, y1, "; ".join(first))


def reported(c, pattern, mode):
    """The match of `pattern` in display_check's output, which must take in the line's end
    (pexpect matches as soon as it can); display_check's error line fails the test."""
    m = c.expect_re(r"(?:%s)|display_check: (?P<error>[^\r\n]*)\r*\n" % pattern)
    if m.group("error") is not None:
        c.fail("display_check %s: %s" % (mode, m.group("error")))
    return m


def shows(c, q, want, what):
    # A shadow device reaches the screen through the kernel's own worker: look again a few
    # times before calling it wrong.
    deadline = time.monotonic() + SETTLE
    while True:
        got = q.screendump()
        if (got.width, got.height, got.rgb) == (want.width, want.height, want.rgb):
            return
        if time.monotonic() > deadline:
            c.fail("%s: the screen is not the pattern: %s" % (what, differences(got, want)))
        time.sleep(0.3)


def check_screen(c, q, mode):
    """display_check draws the pattern in `mode`, then changes a small part; the screen shows
    each pixel for pixel. Gives the numbers of the line in which display_check says what it
    opened: width, height, line length, and bpp24 (fb) or the refresh rate (drm)."""
    c.send("/display_check %s %d" % (mode, HOLD))
    last = r"bpp24 ([01])" if mode == "fb" else r"rate ([0-9.]+)"
    opened = reported(c, r"%s: (\d+)x(\d+) (?:stride|pitch) (\d+) %s\r*\n" % (mode, last),
                      mode).group(1, 2, 3, 4)
    m = reported(c, r"drawn (\d+)x(\d+)\r*\n", mode)
    w, h = int(m.group(1)), int(m.group(2))
    for step, want in (("", pattern(w, h)), (", after the change", pattern(w, h, changed=True))):
        if step:
            c.expect("changed")
        what = "display_check %s%s" % (mode, step)
        shows(c, q, want, what)
        # Reading the device memory back, as the screenshot commands do, gives the same.
        crc = int(reported(c, r"scanout ([0-9a-f]{8})\r*\n", mode).group(1), 16)
        if crc != zlib.crc32(want.rgb):
            c.fail("%s: the scanout read back is not the pattern (CRC-32 %08x, want %08x)" %
                   (what, crc, zlib.crc32(want.rgb)))
    c.expect("released")
    c.expect("$ ")
    return tuple(float(v) if "." in v else int(v) for v in opened)


# Each step: the events sent in one input-send-event, then the lines display_check prints, in
# order. The pointer folds onto a 1024x768 screen from its centre; the tablet's axes run to
# 32767, so (16384, 8192) is (512, 192).
INPUT_STEPS = [
    ([qmp.key("a", True)], ["ev 1 30 1"]),
    ([qmp.key("a", False)], ["ev 1 30 0"]),
    ([qmp.key("shift", True), qmp.key("b", True)], ["ev 1 42 1", "ev 1 48 1"]),
    ([qmp.key("b", False), qmp.key("shift", False)], ["ev 1 48 0", "ev 1 42 0"]),
    ([qmp.abs_("x", 16384), qmp.abs_("y", 8192)], ["ev 3 0 16384", "ev 3 1 8192", "ptr 512 192 0"]),
    ([qmp.rel("x", 10), qmp.rel("y", -5)], ["ev 2 0 10", "ev 2 1 -5", "ptr 522 187 0"]),
    ([qmp.btn("left", True)], ["ev 1 272 1", "ptr 522 187 1"]),
    ([qmp.btn("left", False)], ["ev 1 272 0", "ptr 522 187 0"]),
    # the last: display_check ends when Escape is let go
    ([qmp.key("esc", True), qmp.key("esc", False)], ["ev 1 1 1", "ev 1 1 0"]),
]
HOTPLUG_WAIT = 30  # seconds for a keyboard plugged in to reach the queue


DEVICE_LINE = r"  input: (/dev/input/event\d+) \(([^)\r\n]*)\) abs=(\d+)x(\d+)"


def check_input(c, q):
    """Gives the reader's last list of its devices: (path, name, abs x, abs y) each."""
    c.send("/display_check input %d" % qb.STEP_TIMEOUT)
    # The reader's list of its devices names the tablet with its axes' ranges.
    reported(c, r"  input: /dev/input/event\d+ \(QEMU Virtio Tablet\) abs=32767x32767\r*\n",
             "input")
    reported(c, r"listening\r*\n", "input")
    for events, lines in INPUT_STEPS[:-1]:
        q.send_input(*events)
        for line in lines:
            c.expect_re(re.escape(line) + r"\r*\n")
    # A keyboard plugged in now, bound to the card's screen: input sent to the screen reaches
    # that keyboard alone, and the queue only through the reader's hot-plug watcher. Until the
    # guest's driver is up the keys are lost, so they are sent again until one comes out.
    q.command("device_add", driver="virtio-keyboard-pci", id="plugged", display="screen")
    deadline = time.monotonic() + HOTPLUG_WAIT
    while True:
        q.send_input(qmp.key("c", True), qmp.key("c", False), device="screen")
        try:
            c.p.expect(r"ev 1 46 1\r*\n", timeout=1)
            break
        except qb.pexpect.TIMEOUT:
            if time.monotonic() > deadline:
                c.fail("no key of the keyboard plugged in after %ds" % HOTPLUG_WAIT)
        except qb.pexpect.EOF:
            c.fail("QEMU ended while a keyboard was plugged in")
    events, lines = INPUT_STEPS[-1]
    q.send_input(*events)
    for line in lines:
        c.expect_re(re.escape(line) + r"\r*\n")
    # The reader's list at the end holds both virtio keyboards.
    listed = c.expect("released")
    if len(re.findall(r"  input: /dev/input/event\d+ \(QEMU Virtio Keyboard\)", listed)) != 2:
        c.fail("the reader does not list the keyboard plugged in:\n" + listed)
    c.expect("$ ")
    return [(path, name, int(x), int(y))
            for path, name, x, y in re.findall(DEVICE_LINE, listed.rsplit("listening", 1)[-1])]


def check_fbset(c, opened):
    """fbset reports the geometry and line length of the device display_check's fb mode
    opened: visible size, 24 or 32 bits a pixel, bytes a row."""
    w, h, stride, bpp24 = opened
    c.send("%s -i -fb /dev/fb0" % FBSET)
    geometry = c.expect_re(r"geometry (\d+) (\d+) \d+ \d+ (\d+)\r*\n")
    got = (int(geometry.group(1)), int(geometry.group(2)), int(geometry.group(3)))
    length = int(c.expect_re(r"LineLength\s*: (\d+)\r*\n").group(1))
    c.expect("$ ")
    want = (w, h, 24 if bpp24 else 32)
    if got != want or length != stride:
        c.fail("fbset reports %dx%d at %d bits, %d bytes a row; display_check opened %dx%d at"
               " %d bits, %d bytes a row" % (got + (length,) + want + (stride,)))
    return "fbset %dx%d %d bits %d bytes a row" % (got + (length,))


# modetest's line for a mode: index, name, refresh, then the timings.
MODETEST_MODE = re.compile(r"#\d+ (\d+)x(\d+)i? ([0-9.]+) ")


def check_modetest(c, card, opened):
    """modetest lists the connector's modes; the DRM output chose the first of the highest
    refresh rate (as the kernel rounds it), so that mode's size and refresh are the ones
    display_check's drm mode reported. Run while nothing holds DRM master."""
    w, h, _, rate = opened
    c.send("%s -M %s -c" % (MODETEST, DRM_DRIVERS[card]))
    c.expect("modes:")
    listing = c.expect("$ ")
    modes = [(int(mw), int(mh), float(r)) for mw, mh, r in MODETEST_MODE.findall(listing)]
    if not modes:
        c.fail("modetest lists no modes:\n" + listing)
    top = max(round(r) for _, _, r in modes)
    first = next(m for m in modes if round(m[2]) == top)
    if (first[0], first[1], round(first[2])) != (w, h, round(rate)):
        c.fail("modetest's first mode of the highest refresh is %dx%d at %.2f Hz; the DRM output"
               " set %dx%d at %g Hz" % (first + (w, h, rate)))
    return "modetest %dx%d %.2f Hz" % first


def check_evtest(c, devices):
    """evtest, without arguments, lists the event devices with their names: the ones the reader
    opened. Given the tablet, it lists the ABS_X range, whose maximum the reader printed."""
    c.send("%s timeout %d %s" % (BUSYBOX, EVTEST_TIME, EVTEST))
    c.expect("Available devices:")
    listing = c.expect("$ ")
    got = sorted(re.findall(r"(/dev/input/event\d+):\s+([^\r\n]*?)\s*\r*\n", listing))
    want = sorted((path, name) for path, name, _, _ in devices)
    if got != want:
        c.fail("evtest lists %r; the reader opened %r" % (got, want))
    tablets = [d for d in devices if d[1] == "QEMU Virtio Tablet"]
    if not tablets:
        c.fail("the reader lists no tablet: %r" % devices)
    path, _, abs_x, _ = tablets[0]
    c.send("%s timeout %d %s %s" % (BUSYBOX, EVTEST_TIME, EVTEST, path))
    c.expect("(ABS_X)")
    maximum = int(c.expect_re(r"Max\s+(\d+)\r*\n").group(1))
    c.expect("$ ")
    if maximum != abs_x:
        c.fail("evtest gives the tablet's ABS_X maximum as %d, the reader as %d" %
               (maximum, abs_x))
    return "evtest %d devices, ABS_X max %d" % (len(got), maximum)


# The boot splash: its background fills the corners; the title "Zelko boot log" is drawn in
# its colour at (30, 22), 8x8 glyphs at twice their size; a rule of its own colour runs along
# row 58 from 30 pixels in on the left to 30 in on the right; the first line below it (the
# CPU's) ends in a green "OK" whose right edge is 30 pixels in from the right, on rows 70-77.
SPLASH_BACKGROUND = (0x05, 0x06, 0x0a)
SPLASH_TITLE = (0xe6, 0xec, 0xd8)
SPLASH_TITLE_BOX = (30, 22, 30 + 14 * 16, 22 + 16)
SPLASH_RULE = (0x1e, 0x2a, 0x1e)
SPLASH_OK = (0x8f, 0xb8, 0x7a)


def shows_splash(pic):
    if pic.width < SPLASH_TITLE_BOX[2] or pic.height < SPLASH_TITLE_BOX[3]:
        return False
    if pic.at(4, 4) != SPLASH_BACKGROUND or pic.at(pic.width - 4, 4) != SPLASH_BACKGROUND:
        return False
    x0, y0, x1, y1 = SPLASH_TITLE_BOX
    title = sum(pic.at(x, y) == SPLASH_TITLE for y in range(y0, y1) for x in range(x0, x1))
    if title < 200:  # the 14 glyphs hold well over a thousand pixels
        return False
    if any(pic.at(x, 58) != SPLASH_RULE for x in range(30, pic.width - 30)):
        return False
    ok = sum(pic.at(x, y) == SPLASH_OK for y in range(70, 78)
             for x in range(pic.width - 46, pic.width - 30))
    return ok >= 10  # "O" and "K" hold some twenty pixels each


class SplashWatch:
    """Takes screenshots while the machine boots, until the splash shows or it is stopped.
    Start-up puts the console back in text mode once the boot is done, so under TCG the splash
    shows for well under a second of the guest's time: the watch pauses the guest for each
    screenshot (the quick uncompressed form) and lets it run 50 ms between two, so that a
    loaded machine, whose screenshots take long, still sees the splash."""

    def __init__(self, q):
        self.q = q
        self.seen = False
        self.error = None
        self.stop = threading.Event()
        self.task = threading.Thread(target=self._run)
        self.task.start()

    def _run(self):
        try:
            while not self.stop.is_set() and not self.seen:
                self.q.command("stop")
                try:
                    pic = self.q.screendump(form="ppm")
                finally:
                    self.q.command("cont")
                self.seen = shows_splash(pic)
                self.stop.wait(0.05)
        except qmp.QMPError as e:
            self.error = str(e)

    def finish(self):
        self.stop.set()
        self.task.join(timeout=qb.STEP_TIMEOUT)
        return self.seen


def run_machine(binary, kernel, work, extra, card, splash, peers):
    c, sock = boot(binary, kernel, work, extra, card, splash)
    try:
        try:
            q = qmp.QMP(sock)
        except qmp.QMPError as e:
            c.fail(str(e))
        watch = SplashWatch(q) if splash else None

        def booted():
            # The splash is over once start-up asks for the owner; the watch ends before the
            # set-up screen's checks take screenshots over the same QMP connection.
            seen = watch.finish()
            if watch.error:
                c.fail("splash screenshots: " + watch.error)
            if not seen:
                c.fail("the boot splash did not show")
        log_in(c, q, binary, booted if watch else None)
        qb.command(c, "linux ls /dev/dri", "card0")
        qb.command(c, "linux cat /proc/bus/input/devices", "QEMU Virtio Keyboard",
                   "QEMU Virtio Mouse", "QEMU Virtio Tablet")
        opened = {mode: check_screen(c, q, mode) for mode in ("fb", "drm")}
        agreed = []
        if "fbset" in peers:
            agreed.append(check_fbset(c, opened["fb"]))
        if "modetest" in peers:
            agreed.append(check_modetest(c, card, opened["drm"]))
        # Both cards' fbdev devices are shadows of their DRM cards, so the stack's automatic
        # mode takes the DRM display.
        c.send("/display_check auto 1")
        m = reported(c, r"auto: (\S+) (\d+x\d+)\r*\n", "auto")
        if m.group(1, 2) != ("radere-drm", "1280x800"):
            c.fail("the automatic display is %s %s, not radere-drm 1280x800" % m.group(1, 2))
        c.expect("$ ")
        devices = check_input(c, q)
        if "evtest" in peers:
            agreed.append(check_evtest(c, devices))
        if agreed:
            print("qemu display e2e: %s: the peers agree: %s" % (card, "; ".join(agreed)))
        c.send("exit")
        qb.power_off(c)
    finally:
        c.kill()


def main(binary, program=None):
    kernels = sorted(glob.glob("/boot/vmlinuz-*"))
    release = kernels[-1].rsplit("/vmlinuz-", 1)[1] if kernels else ""
    why = missing_prerequisite(release)
    if why:
        print("qemu display e2e: skipped: " + why)
        return
    program = program_path(binary, program)
    if not os.access(program, os.X_OK):
        sys.exit("qemu display e2e: no program at " + program)
    with tempfile.TemporaryDirectory(prefix="zelko-qemu-display-") as work:
        peers = present_peers()
        extra = extra_root(work, release, program, peers)
        # The two machines run side by side; a failure ends its own thread with its log.
        failed = {}

        def machine(card, splash):
            try:
                run_machine(binary, kernels[-1], work, extra, card, splash, peers)
            except SystemExit as e:
                failed[card] = e.code
            except Exception as e:  # a broken QMP exchange, a bad PNG
                sys.stderr.write("qemu display e2e: %s: %s\n" % (card, e))
                failed[card] = 1

        tasks = [threading.Thread(target=machine, args=(card, card == "bochs")) for card in CARDS]
        for t in tasks:
            t.start()
        for t in tasks:
            t.join()
        if failed:
            sys.exit("qemu display e2e: failed on %s" % ", ".join(sorted(failed)))
    print("qemu display e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
