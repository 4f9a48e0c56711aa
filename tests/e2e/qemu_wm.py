#!/usr/bin/env python3
"""The desktop under QEMU (TCG) with Debian's kernel, driven and looked at from outside through
QEMU's machine protocol (QMP): a virtio GPU (the DRM display) and QEMU's virtio keyboard,
mouse and tablet, as in the display scenario (whose image and machine it shares).

wm_check, a static program of ours run from the console shell, builds a window manager with
three applications, Alpha, Beta and Gamma, whose windows fill their content with a colour of
their own, and lists the stacking list when asked. With the tablet and the keyboard (QMP
`input-send-event`) the test opens Alpha from its home tile and Beta from the dock, raises
Alpha by a press on its content, drags it by its title bar, minimises Beta with its button,
closes Alpha with its close button, types "gam" on the empty desktop and opens Gamma from the
search overlay with Enter, opens the desktop menu with the right button and closes every
window from it; a warning that wm_check writes to /dev/kmsg comes back as a notification card. Each step is checked twice: by the window list and by the pixels of
`screendump` where the step shows (a window's colour, the search box). Then the desktop sits
idle while perf stat counts its CPU time and context switches for 30 s.

Usage: qemu_wm.py path/to/tarmun [path/to/wm_check]; without the second argument the program is
taken from the build tree of tarmun (<tree>/tests/integration/wm_check), as are the font's
tables (<tree>/gen) by which the first boot's screens are read. Skips, with success, where
QEMU, a kernel image or its modules are missing. Every wait has a time-out; QEMU is killed
whatever happens."""
import glob
import os
import re
import subprocess
import sys
import tempfile

import desk
import qemu_boot as qb
import qemu_display as qd
import qemu_wifi as qw
import qmp

CARD = "virtio"
PERF, BUSYBOX = "/usr/bin/perf", "/bin/busybox"
IDLE_SECONDS = 30
# The goal of under 1 % of one core is measured on the host (bench/wm_bench.cpp); under TCG
# every guest instruction costs many of the host's, so the guest's figure is held to a bound
# that only a desktop busy while idle (a tight loop, a fast timer) breaks.
IDLE_BOUND_PCT = 5.0
IDLE_BOUND_SWITCHES = 20  # a second
SETTLE = 20  # seconds a step may take to reach the screen under TCG on a loaded machine

ALPHA, BETA, GAMMA = (0xc0, 0x30, 0x30), (0x30, 0xc0, 0x30), (0x30, 0x30, 0xc0)
COLOURS = {"Alpha": ALPHA, "Beta": BETA, "Gamma": GAMMA}
SEARCH_BOX, SEARCH_FIELD, SEARCH_SELECTED = (0x08, 0x10, 0x1a), (0x18, 0x28, 0x40), \
    (0x1a, 0x3a, 0x60)
CARD_BORDER, CARD_BODY = (42, 58, 82), (15, 23, 36)


def extra_root(work, release, program):
    root = qd.extra_root(work, release, program, set(), name="wm_check")
    if os.access(PERF, os.X_OK):
        qw.copy_program(PERF, root)
        os.rename(os.path.join(root, PERF.lstrip("/")), os.path.join(root, "perf"))
        os.makedirs(os.path.join(root, "bin"), exist_ok=True)
        subprocess.run(["cp", BUSYBOX, os.path.join(root, "bin", "busybox")], check=True)
    return root


def program_path(binary, given):
    if given:
        return given
    tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(binary))))
    return os.path.join(tree, "tests", "integration", "wm_check")


class Desktop(desk.Screen):
    """wm_check's desktop on one machine: the console, QMP and the screen's size."""

    settle = SETTLE

    def __init__(self, c, q):
        self.c, self.q = c, q
        c.send("/wm_check 900")
        m = c.expect_re(r"(?:desktop (\d+)x(\d+)|wm_check: (?P<error>[^\r\n]*))\r*\n")
        if m.group("error") is not None:
            c.fail("wm_check: " + m.group("error"))
        self.w, self.h = int(m.group(1)), int(m.group(2))

    def windows(self):
        """The stacking list bottom first as (title, x, y, w, h, focused), and the minimised."""
        listing = self.listing()
        wins = [(t, int(x), int(y), int(w), int(h), f == "1") for t, x, y, w, h, f in
                re.findall(r"win (\S+) (-?\d+) (-?\d+) (\d+) (\d+) ([01])", listing)]
        return wins, re.findall(r"min (\S+)", listing)

    def listing(self):
        self.c.send("list")
        return self.c.expect("end")

    def titles(self):
        wins, minimized = self.windows()
        return [w[0] for w in wins], minimized

    def window(self, title):
        for w in self.windows()[0]:
            if w[0] == title:
                return w
        self.c.fail("no window %s in the list" % title)

    def type(self, text):
        for ch in text:
            self.q.send_input(qmp.key(ch, True))
            self.q.send_input(qmp.key(ch, False))

    def shows(self, what, points):
        """Waits until every (x, y, colour) of points is on the screen; a failure names what
        the points showed last."""
        seen = []

        def check():
            pic = self.q.screendump()
            seen[:] = [pic.at(x, y) for x, y, _ in points]
            return all(got == colour for got, (_, _, colour) in zip(seen, points))
        self.until(lambda: "the screen showing %s (points %s showed %s)" % (
            what, [(x, y) for x, y, _ in points], seen), check)

    def content(self, win):
        """A few points well inside a window's content area, with its colour."""
        title, x, y, w, h, _ = win
        colour = COLOURS[title]
        return [(x + 1 + dx, y + 26 + dy, colour) for dx, dy in
                ((10, 10), (w // 2, h // 2), (w - 13, h - 38))]


def dock_icon(d, i, n=3):
    """The centre of dock icon i of n on the screen: 46-pixel icons 10 apart on a panel
    centred near the bottom."""
    s, g = 46, 10
    length = n * s + (n - 1) * g
    x = max(8, (d.w - length - 24) // 2)
    y = d.h - s - 34
    return x + 12 + i * (s + g) + s // 2, y + 12 + s // 2


def scenario(d):
    steps = []
    # Alpha from its home tile (the first: a 68-pixel square at (30, 96)).
    d.click(64, 130)
    d.until("Alpha opened", lambda: d.titles() == (["Alpha"], []))
    alpha = d.window("Alpha")
    d.shows("Alpha's content", d.content(alpha))
    steps.append("tile opens Alpha at (%d,%d)" % alpha[1:3])
    # Beta from the dock; it opens 28 pixels down and right of the first window.
    d.click(*dock_icon(d, 1))
    d.until("Beta opened on top", lambda: d.titles() == (["Alpha", "Beta"], []))
    beta = d.window("Beta")
    if beta[1:3] != (alpha[1] + 28, alpha[2] + 28) or not beta[5]:
        d.c.fail("Beta is %r; it should sit 28 pixels down and right of Alpha %r, focused" %
                 (beta, alpha))
    d.shows("Beta's content over Alpha's", d.content(beta))
    steps.append("dock opens Beta")
    # A press on the strip of Alpha that Beta leaves free raises Alpha.
    d.click(alpha[1] + 10, alpha[2] + 150)
    d.until("Alpha raised", lambda: d.titles() == (["Beta", "Alpha"], []))
    d.shows("Alpha over Beta", d.content(alpha))
    steps.append("press raises Alpha")
    # Dragged by its title bar 200 pixels right and 150 down.
    d.drag(alpha[1] + 200, alpha[2] + 10, alpha[1] + 400, alpha[2] + 160)
    moved = d.until("Alpha dragged", lambda: (lambda w: w if w[1:3] == (
        alpha[1] + 200, alpha[2] + 150) else None)(d.window("Alpha")))
    d.shows("Alpha at its new place", d.content(moved) + [(alpha[1] + 30, alpha[2] + 200, BETA)])
    steps.append("drag moves Alpha to (%d,%d)" % moved[1:3])
    # Beta's minimise button (the second of the three, 16 pixels from X + 25); not raised first.
    d.click(beta[1] + 33, beta[2] + 13)
    d.until("Beta minimised", lambda: d.titles() == (["Alpha"], ["Beta"]))
    steps.append("button minimises Beta")
    # Alpha's close button.
    d.click(moved[1] + 15, moved[2] + 13)
    d.until("Alpha closed", lambda: d.titles() == ([], ["Beta"]))
    steps.append("button closes Alpha")
    # Typing on the empty desktop opens the search with the first letter; one result.
    d.point(d.w - 40, d.h // 2)
    d.type("gam")
    x, y = (d.w - 320) // 2, d.h // 3 - (20 + 50) // 2
    d.shows("the search box with one selected result",
            [(x + 300, y + 8, SEARCH_BOX), (x + 300, y + 22, SEARCH_FIELD),
             (x + 300, y + 52, SEARCH_SELECTED)])
    d.key("ret")
    d.until("Gamma opened from the search", lambda: d.titles() == (["Gamma"], ["Beta"]))
    gamma = d.window("Gamma")
    d.shows("Gamma's content", d.content(gamma))
    steps.append("search opens Gamma")
    # The right button on the empty desktop opens its menu: the three "Open" rows, a
    # separator, "Change Background" and "Close All Windows".
    mx, my = d.w - 300, d.h // 2 - 80
    d.click(mx, my, "right")
    menu = d.until("the desktop menu", lambda: (lambda ws: ws[-1] if ws and ws[-1][0] == "Menu"
                                                else None)(d.windows()[0]))
    if menu[1:5] != (mx, my, 260, 6 * 18 + 34):
        d.c.fail("the desktop menu is %r, want 260x142 at (%d,%d)" % (menu, mx, my))
    steps.append("right button opens the desktop menu")
    d.click(menu[1] + 40, menu[2] + 26 + 4 + 5 * 18 + 9)
    d.until("every window closed from the menu", lambda: d.titles() == ([], ["Beta"]))
    pic = d.q.screendump()
    if any(pic.at(x, y) == GAMMA for x, y, _ in d.content(gamma)):
        d.c.fail("Gamma's content still shows after Close All Windows")
    steps.append("menu closes all windows")
    # A warning written to the kernel log in the guest becomes a card at the right edge, 202
    # pixels down once it has slid in: its border and body colours.
    d.c.send("kmsg zelko-test: disk nearly full")
    d.c.expect("kmsg written")
    # The card lives six seconds, and a loaded machine may take seconds for one screenshot:
    # each look takes the list and the screen, and the card counts once the list has named it
    # and the screen has shown a card at its place, not necessarily in the same look.
    card = [(d.w - 346 + 200, 202, CARD_BORDER), (d.w - 346 + 200, 206, CARD_BODY)]
    seen = {"listed": False, "shown": False}

    def look():
        seen["listed"] |= "note Kernel warning: zelko-test: disk nearly full" in d.listing()
        pic = d.q.screendump()
        seen["shown"] |= all(pic.at(x, y) == colour for x, y, colour in card)
        return seen["listed"] and seen["shown"]
    d.until(lambda: "the kernel warning's card (%r)" % seen, look)
    steps.append("kernel warning shows as a card")
    return steps


def idle(d):
    """perf stat on wm_check for IDLE_SECONDS: task-clock in ms and context switches."""
    d.c.send("perf %d" % IDLE_SECONDS)
    report = d.c.expect_re(r"perf done (-?\d+)\r*\n")
    text = d.c.p.before
    if report.group(1) != "0":
        d.c.fail("perf stat ended with %s:\n%s" % (report.group(1), text))
    clock = re.search(r"([0-9.,]+)\s+msec task-clock", text)
    switches = re.search(r"([0-9.,]+)\s+context-switches", text)
    if not clock or not switches:
        d.c.fail("perf stat's report lacks task-clock or context-switches:\n" + text)
    ms = float(clock.group(1).replace(",", ""))
    cs = int(switches.group(1).replace(",", "").split(".")[0])
    pct = ms / (IDLE_SECONDS * 1000) * 100
    if pct >= IDLE_BOUND_PCT or cs / IDLE_SECONDS >= IDLE_BOUND_SWITCHES:
        d.c.fail("the idle desktop used %.2f %% of one core and switched %.1f times a second over"
                 " %d s (bounds under TCG: %.0f %%, %d a second)" %
                 (pct, cs / IDLE_SECONDS, IDLE_SECONDS, IDLE_BOUND_PCT, IDLE_BOUND_SWITCHES))
    return "idle %d s: %.1f ms CPU (%.3f %% of one core), %d context switches (%.1f/s)" % (
        IDLE_SECONDS, ms, pct, cs, cs / IDLE_SECONDS)


def run(binary, program, label, extra_deadline, body, root=None):
    """Boots the display machine with wm_check in its root (made by root(work, release,
    program), qemu_display's extra root by default), logs in, starts wm_check and gives its
    Desktop to body; then quits wm_check and powers off. Gives (desktop, body's result), or None
    when the host lacks QEMU, a kernel image or its modules (the skip is printed)."""
    kernels = sorted(glob.glob("/boot/vmlinuz-*"))
    release = kernels[-1].rsplit("/vmlinuz-", 1)[1] if kernels else ""
    why = qd.missing_prerequisite(release)
    if why:
        print("qemu %s e2e: skipped: %s" % (label, why))
        return None
    program = program_path(binary, program)
    if not os.access(program, os.X_OK):
        sys.exit("qemu %s e2e: no program at %s" % (label, program))
    with tempfile.TemporaryDirectory(prefix="zelko-qemu-%s-" % label) as work:
        extra = (root or (lambda w, r, p: qd.extra_root(w, r, p, set(), name="wm_check")))(
            work, release, program)
        c, sock = qd.boot(binary, kernels[-1], work, extra, CARD, False)
        c.card = label
        c.deadline += extra_deadline  # the steps come on top of a boot
        try:
            try:
                q = qmp.QMP(sock)
            except qmp.QMPError as e:
                c.fail(str(e))
            qd.log_in(c, q, binary)
            d = Desktop(c, q)
            result = body(d)
            c.send("quit")
            c.expect("released")
            c.expect("$ ")
            c.send("exit")
            qb.power_off(c)
        finally:
            c.kill()
    return d, result


def main(binary, program=None):
    def body(d):
        steps = scenario(d)
        measured = idle(d) if os.access(PERF, os.X_OK) else \
            "idle not measured: no %s on the host" % PERF
        return steps, measured
    # The idle measurement comes on top of the steps.
    ran = run(binary, program, "wm", 300, body, extra_root)
    if ran is None:
        return
    d, (steps, measured) = ran
    print("qemu wm e2e: %dx%d: %s; %s" % (d.w, d.h, "; ".join(steps), measured))
    print("qemu wm e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
