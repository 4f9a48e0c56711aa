"""The guest's screen, keyboard and pointer through QMP, as the scenarios with a display meet
them: the pointer and keys (the tablet's absolute axes, QEMU's key names), the screens that
start-up shows on a first boot (the owner set-up screen, then the boot menu's default desktop)
and what is read from them (points of one colour, text in the system's 8x8 font). The serial
console beside them is read as it comes and looked at in its log (LogReading)."""
import sys
import time

import qemu_boot as qb
import qmp
import screen

KEY_GAP = 0.03  # seconds between two typed characters

# The set-up screen (src/platform/login).
BACKGROUND, PANEL, BORDER = 0x0B1018, 0x141D2A, 0x2A3A4E
FOCUS, BUTTON = 0x4F9DFF, 0x2F7DE0
# The desktop (src/desktop/wm): the menu bar and its bottom line, the menu rows' ink.
BAR, BAR_LINE, MENU_INK = 0x0D1724, 0x1E2E42, 0xD0D8E0
BAR_H = 24


def px(colour):
    return screen.rgb(colour)


class LogReading:
    """For a qemu_boot.Console: the console read as it comes (the screen's checks drain it, so
    that the guest never waits on a full serial line) and looked at in its log, waits going by
    offsets in the log. What is drained reaches the log alone, not the pexpect buffer: an
    expect after the drained waits sees the output that comes after them."""

    def text(self, since=0):
        return "".join(self.log)[since:]

    def drain(self):
        """Reads whatever the console has sent so far, without waiting for more."""
        try:
            self.p.read_nonblocking(1 << 16, timeout=0.05)
        except qb.pexpect.TIMEOUT:
            pass
        except qb.pexpect.EOF:
            self.fail("QEMU ended")

    def wait(self, text, since=0):
        """Waits until the log shows `text` after offset `since`; gives the offset after it."""
        while True:
            at = self.text(since).find(text)
            if at >= 0:
                return since + at + len(text)
            if time.monotonic() > self.deadline:
                self.fail("expected %r" % text)
            self.drain()

    def seen(self, pattern, since=0):
        """The matches of a pattern in the log after offset `since`."""
        self.drain()
        return list(pattern.finditer(self.text(since)))

    def mark(self):
        self.drain()
        return len(self.text())


class ShotConsole(LogReading, qb.Console):
    """A console whose failure also saves the screen: `screen` is what looks at it (a Screen,
    once there is one) and `shot` where the picture goes; `name` begins the failure line."""
    name = "qemu e2e"
    screen = None
    shot = None

    def fail(self, why):
        saved = ""
        if self.screen is not None and self.shot:
            saved = self.screen.save(self.shot)
        sys.stderr.write("%s: %s%s; the console showed:\n%s\n" % (
            self.name, why, saved, self.text()))
        self.kill()
        sys.exit(1)


class Screen:
    """The pointer and the keyboard of a machine whose screen is w x h; c its console, q its
    QMP connection."""

    settle = 20  # seconds a step may take to reach the screen under TCG on a loaded machine

    def point(self, x, y):
        # The tablet's axes run to 32767 and the window manager scales them by (W - 1) / 32767
        # rounding down: the smallest value that lands on the pixel.
        self.q.send_input(qmp.abs_("x", -(-x * 32767 // (self.w - 1))),
                          qmp.abs_("y", -(-y * 32767 // (self.h - 1))))

    def click(self, x, y, button="left"):
        self.point(x, y)
        self.q.send_input(qmp.btn(button, True))
        self.q.send_input(qmp.btn(button, False))

    def drag(self, x0, y0, x1, y1, steps=8):
        self.point(x0, y0)
        self.q.send_input(qmp.btn("left", True))
        for i in range(1, steps + 1):
            self.point(x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.05)
        self.q.send_input(qmp.btn("left", False))

    def key(self, name):
        self.q.send_input(qmp.key(name, True))
        self.q.send_input(qmp.key(name, False))

    def until(self, what, check):
        """Waits until check() gives a true value (the screen changes only after the input
        task and the compositor have run), or fails naming what was awaited."""
        deadline = time.monotonic() + self.settle
        while True:
            last = check()
            if last:
                return last
            if time.monotonic() > deadline:
                self.c.fail("%s: not seen within %ds" % (what() if callable(what) else what,
                                                         self.settle))
            time.sleep(0.3)


class Desk(Screen):
    """The machine's screen as start-up and the desktop draw it; the console (a LogReading)
    beside it. No program of ours runs in the guest to list windows: what shows is read from
    the screen alone."""

    settle = 40

    def __init__(self, c, q, glyphs):
        self.c, self.q, self.glyphs = c, q, glyphs
        self.pic()

    def pic(self):
        """The screen now, in the uncompressed form (quick to take and to read, the same
        pixels); its size is the screen's from then on (the guest sets its mode after QEMU
        has shown a screen of its own)."""
        self.c.drain()
        pic = self.q.screendump(form="ppm")
        self.w, self.h = pic.width, pic.height
        return pic

    def type(self, text):
        # A character at a time: the guest's event device keeps 64 events for its reader and
        # drops them all when a burst overflows it (a press, a release and a report each, and
        # shift around capitals).
        for ch in text:
            self.q.send_input(*qmp.typing(ch))
            time.sleep(KEY_GAP)

    def text_at(self, pic, text, colour, box=None):
        return screen.Mask(pic, px(colour)).find(self.glyphs, text, box)

    def wait_text(self, what, text, colour, box=None):
        """Waits until the bitmap font draws `text` in `colour`; gives its top-left corner."""
        return self.until(what, lambda: self.text_at(self.pic(), text, colour, box))

    def wait_points(self, what, points):
        """Waits until every (x, y, colour) of points() is on the screen: they are placed
        on the screen's size, which the guest may change meanwhile."""
        seen = []

        def check():
            pic = self.pic()
            want = [(x, y, px(c)) for x, y, c in points()]
            seen[:] = [((x, y), pic.at(x, y)) for x, y, _ in want]
            return screen.all_of(pic, want)
        self.until(lambda: "%s (the points showed %s)" % (what, seen), check)

    def shows(self, pic, points):
        return screen.all_of(pic, [(x, y, px(c)) for x, y, c in points])

    def setup_points(self):
        x, y = (self.w - 440) // 2, (self.h - 350) // 2
        return [(4, 4, BACKGROUND), (x + 10, y + 1, BUTTON), (x - 1, y + 100, BORDER),
                (x + 10, y + 50, PANEL), (x + 430, y + 300, PANEL), (x + 32, y + 114, FOCUS)]

    def desktop_points(self):
        return [(90, 3, BAR), (150, 20, BAR), (150, BAR_H - 1, BAR_LINE)]

    def menu_row(self, label):
        """Opens the system menu (the brand mark at the menu bar's left) and picks a row."""
        self.click(30, BAR_H // 2)
        at = self.wait_text("the system menu's row %s" % label, label, MENU_INK,
                            (0, BAR_H, 400, self.h))
        self.click(at[0] + 4 * len(label), at[1] + 4)

    def quit_desktop(self):
        """Quits the desktop that shows with its system menu's Quit Desktop row."""
        self.menu_row("Quit Desktop")
        self.until("the desktop gone", lambda: not self.shows(self.pic(), self.desktop_points()))


def make_owner(c, d, since):
    """On a first boot, once the console has reported the set-up (at offset `since` of its
    log): the owner's name, password and confirmation are typed into the set-up screen. Gives
    the offset after the console's line that the owner is made."""
    d.wait_points("the owner set-up screen", d.setup_points)
    d.type(qb.OWNER)
    d.key("tab")
    d.type(qb.PASSWORD)
    d.key("tab")
    d.type(qb.PASSWORD + "\n")
    return c.wait('Owner "%s" created and bound to this device.' % qb.OWNER, since)


def boot_menu(c, d, since):
    """After the owner is made (at offset `since` of the log) the boot menu's default entry, a
    desktop, runs first: it is quit from its menu when it shows, until the boot menu is
    printed. Gives what was done on the way."""
    deadline = time.monotonic() + qb.STEP_TIMEOUT
    steps = []
    while time.monotonic() < deadline:
        pic = d.pic()
        if "Select [" in c.text(since):
            return steps
        if d.shows(pic, d.desktop_points()):
            d.quit_desktop()
            steps.append("the default desktop quit")
        time.sleep(0.3)
    c.fail("no boot menu after the owner was made (so far: %r)" % steps)
