#!/usr/bin/env python3
"""Pages that would take the machine's memory, opened by both browsers of the static tarmun as
PID 1 under QEMU (TCG) with Debian's kernel and the guest memory scripts/qemu.sh gives (1 GiB):
the text browser vorun on the serial console, and webshot, typed into the desktop's Terminal,
which opens the page in a browser window of PID 1's own desktop. The screen (qemu.sh's display:
a virtio GPU and QEMU's virtio keyboard, mouse and tablet) is looked at and driven through QMP.
The pages are served from this machine's loopback by a thread of the test (browser_site.py,
with the canvas page added); the guest reaches them only through the emulator's guestfwd on a
user network with restrict=on, relayed to the site's port as the update scenario does
(qemu_ota.py).

The pages, each led by a block of a colour of its own:
- /canvas.html (pagebudget/canvas.html, under 300 bytes), whose script asks for 40 canvases of
  4096x4096 and draws into each: 2.5 GB if nothing bounded it;
- /truncated.html (browser_site.py): ten JPEGs of 166 bytes that each claim 16384x4096 pixels
  and end early: 2.5 GB of pictures if each were decoded to the size it claims.

1. First boot: the owner is made on the set-up screen, the default desktop that follows is
   quit, and the owner logs in to the console shell from the boot menu.
2. For each page: `vorun <address>` runs the page's scripts, which stop at the page's heap
   limit, and shows the page with its prompt; "q" ends it.
3. The boot menu's login entry: the owner signs in and opens the Terminal from its home tile;
   its lines run in a shell of PID 1, beside the desktop's window manager. For each page,
   `webshot <address> <file.png> <seconds>` opens the page in a new browser window, waits,
   and writes the screen to the PNG file; what it prints (the PNG in base64) is sent to a text
   file of the tree.
4. After each page of steps 2 and 3, from the shell that ran it: PID 1 is still running (its
   shell answers), its peak resident size (VmHWM in the guest's /proc/1/status) stays below
   PEAK_MIB, the kernel has memory to spare (`free -m` shows at least SPARE_MIB available)
   and the console shows no out-of-memory kill.
5. Quit Desktop; back at the console shell each webshot's printout is read: it names the file
   it wrote, the PNG in it has the size that `ls` gives that file, and it shows the page's
   block, whole. The shell is left and the shutdown entry powers the machine off.

On a failure the screen is saved as a PNG beside the scenario logs
(<build>/e2e/qemu_pagebudget-failed.png).

Usage: qemu_pagebudget.py path/to/tarmun; the font's tables, by which the screens are read,
are taken from its build tree (<tree>/gen). Skips, with success, where QEMU, a kernel image or
its virtio-gpu module is missing. Every wait has a time-out; QEMU is killed whatever happens."""
import base64
import binascii
import glob
import io
import os
import re
import sys
import tempfile
import time

from PIL import Image, ImageChops

import browser_site as site
import desk
import qemu_boot as qb
import qemu_browser
import qemu_desktop as qdesk
import qmp
import screen
from qemu_ota import GUEST_SERVER, RELAY

HERE = os.path.dirname(os.path.abspath(__file__))
CANVAS_PAGE = os.path.join(HERE, "pagebudget", "canvas.html")
CANVAS, CANVAS_H = 0x2C7AC8, 99  # the canvas page's block, as the page gives it

# Each page: its path, the text vorun shows of it (the truncated page has none but its
# pictures, which vorun leaves out), its block's colour and height, and the name of webshot's
# files for it in the owner's home.
PAGES = [("/canvas.html", "canvas page", CANVAS, CANVAS_H, "c"),
         ("/truncated.html", None, site.TRUNCATED, site.BLOCK_H, "t")]

PEAK_MIB = 600   # of the guest's 1024 MiB; a page's heap limit is 512 MiB
SPARE_MIB = 200  # available to the kernel once the page is shown or left
SHOT_WAIT = 10   # seconds webshot gives the page before it takes the screen
SHOT_SETTLE = 180  # seconds webshot may take in all (encoding the screen is slow under TCG)
DEADLINE = 600   # the whole scenario, boot included
# Where webshot's browser windows open (their frame's corner), their width and the height of
# their title and address bars.
BROWSER_AT, BROWSER_W, BROWSER_BAR = (64, 40), 720, 48
FOCUSED = 0x5FB87A  # the first title button of the window that has the keys
BLOCK_W = 300    # the least width of a page's block in webshot's picture (pages are 700 wide)

HWM = re.compile(r"VmHWM:\D*?(\d+) kB")
RSS = re.compile(r"VmRSS:\D*?(\d+) kB")
AVAILABLE = re.compile(r"Mem:\s+\d+M\s+\d+M\s+\d+M\s+(\d+)M")
OOM = re.compile(r"Out of memory|oom-kill|Kernel panic")
# webshot's printout: its line, then the PNG in base64.
SHOT = re.compile(r"webshot: (\S+) \S+ (\S+) \((\d+)x(\d+), (\d+) bytes\)\s+BASE64-BEGIN\s+"
                  r"([A-Za-z0-9+/=\s]+?)\s*BASE64-END")


class Console(desk.ShotConsole):
    name = "qemu page budget e2e"


class Desk(qdesk.Desk, qemu_browser.Browser):
    """The desktop's screens (the sign-in panel, the home tiles), saved on a failure."""


def answer(c, line):
    """Runs a command at the console shell and gives what it printed."""
    before = len(c.text())
    qb.command(c, line)
    return c.text(before)


def within_budget(c, text, what):
    """Checks PID 1's peak and the memory available, as `text` reads them (PID 1's status
    lines and free -m's), after `what`; gives the words that say them."""
    hwm, rss, available = HWM.search(text), RSS.search(text), AVAILABLE.search(text)
    if not (hwm and rss and available):
        c.fail("after %s the readings were %r, without PID 1's VmHWM and VmRSS and the memory"
               " available" % (what, text))
    hwm, rss, available = int(hwm.group(1)) // 1024, int(rss.group(1)) // 1024, int(
        available.group(1))
    if OOM.search(c.text()):
        c.fail("the kernel ran out of memory on %s" % what)
    if hwm >= PEAK_MIB:
        c.fail("PID 1 peaked at %d MiB by %s (want below %d)" % (hwm, what, PEAK_MIB))
    if available < SPARE_MIB:
        c.fail("%d MiB available after %s (want %d or more)" % (available, what, SPARE_MIB))
    return "%s: PID 1 peaked at %d MiB (%d resident), %d MiB available" % (
        what, hwm, rss, available)


def address(path):
    return "http://%s%s" % (GUEST_SERVER, path)


def vorun_pages(c):
    steps = []
    for path, shows, _, _, _ in PAGES:
        c.send("vorun " + address(path))
        c.expect("┌─ Vorun ─ " + address(path))
        if shows:
            c.expect(shows)
        # The page ends with the prompt and the line of commands under it; then the prompt.
        c.expect("vorun> [n] follow")
        c.expect("vorun> ")
        c.send("q")
        c.expect("$ ")
        text = answer(c, "linux cat /proc/1/status") + answer(c, "free -m")
        steps.append(within_budget(c, text, "vorun " + path))
    return steps


def reads(*patterns):
    """For Terminal.run: whether the lines after a command read every pattern (its answer may
    reach the screen a part at a time)."""
    return lambda after: all(p.search("\n".join(after)) for p in patterns)


def webshot(c, d, term, path, name):
    """Types webshot for a page into the terminal; its browser window, which opens over the
    terminal's left columns at once, is dragged by its title bar to the screen's left edge."""
    line = "webshot %s %s.png %d > %s.txt" % (address(path), name, SHOT_WAIT, name)
    if len("kiv> " + line + "_") > term.cols:
        c.fail("%r does not fit on one line of the terminal" % line)
    d.click(*term.pointer())
    d.type(line)
    d.until("%r typed into the terminal" % line, lambda: "kiv> " + line + "_" in term.lines())
    d.key("ret")
    x, y = BROWSER_AT
    bar = (x, y, x + BROWSER_W, y + BROWSER_BAR)
    at = d.wait_text("webshot's window on %s" % path, address(path), qemu_browser.TEXT, bar)
    grip = (x + BROWSER_W // 2, y + qdesk.TITLE_H // 2)
    d.drag(grip[0], grip[1], grip[0] - x, grip[1])
    d.until("webshot's window on %s at the screen's left edge" % path, lambda: d.text_at(
        d.pic(), address(path), qemu_browser.TEXT, (0, y, BROWSER_W, y + BROWSER_BAR)) == (
            at[0] - x, at[1]))
    # The keys go back to the terminal once its first title button shows it has them: the
    # click and the keys come through devices of their own, and a key typed before the click
    # is taken goes to the browser window.
    d.click(*term.pointer())
    d.wait_points("the terminal with the keys again", lambda: [
        (term.x0 + 14, term.y0 - qdesk.TITLE_H + 13, FOCUSED)])


def webshot_pages(c, d):
    """In the desktop's Terminal: webshot for each page, PID 1's readings after each."""
    steps = []
    mark = c.mark()
    d.open_tile("Terminal")
    qdesk.first_match(c, d, qdesk.ISOLATED, mark, "the Terminal in a process of its own")
    term = qdesk.Terminal(d).moved(qdesk.TERM_PLACE)
    for path, _, _, _, name in PAGES:
        webshot(c, d, term, path, name)
        # The terminal takes the next line while webshot runs, and runs it after: the answer
        # to the next line is the sign that webshot is done.
        d.settle = SHOT_SETTLE
        status = term.run("linux cat /proc/1/status | grep Vm", reads(HWM, RSS))
        d.settle = desk.Desk.settle
        free = term.run("free -m", reads(AVAILABLE))
        steps.append(within_budget(c, "\n".join(status + free), "webshot " + path))
    return steps


def console_shell(c):
    """The boot menu's shell entry on the serial console: it asks for the login unless the
    owner's session is still open there."""
    c.send("2")
    if c.expect_re(r"login: |\$ ").group(0) == "login: ":
        c.send(qb.OWNER)
        c.expect("password: ")
        c.send(qb.PASSWORD)
        c.expect("Logged in as " + qb.OWNER)
        c.expect("$ ")


def block_shown(png, colour, height):
    """Where the picture shows a solid block of the colour, at least BLOCK_W wide and exactly
    `height` tall, or None."""
    img = Image.open(io.BytesIO(png)).convert("RGB")
    off = ImageChops.difference(img, Image.new("RGB", img.size, screen.rgb(colour))).convert("L")
    hits = off.point(lambda v: 255 if v == 0 else 0)
    box = hits.getbbox()
    if box is None:
        return None
    w, h = box[2] - box[0], box[3] - box[1]
    solid = hits.crop(box).histogram()[255] == w * h
    return box if solid and w >= BLOCK_W and h == height else None


def check_shots(c):
    """At the console shell: each webshot's printout and the PNG file it names."""
    steps = []
    for path, _, colour, height, name in PAGES:
        printed = answer(c, "cat %s.txt" % name).replace("\r", "")
        m = SHOT.search(printed)
        if not m or m.group(1) != address(path) or not m.group(2).endswith("/%s.png" % name):
            c.fail("webshot of %s printed %r" % (path, printed[:2000]))
        try:
            png = base64.b64decode("".join(m.group(6).split()), validate=True)
        except binascii.Error as e:
            c.fail("webshot of %s printed a base64 that does not decode: %s" % (path, e))
        if len(png) != int(m.group(5)):
            c.fail("webshot of %s printed %d bytes of PNG and said %s" % (
                path, len(png), m.group(5)))
        listing = answer(c, "ls -l %s" % m.group(2))
        if not re.search(r"\b%d\b" % len(png), listing):
            c.fail("webshot of %s printed a PNG of %d bytes; ls gives %r" % (
                path, len(png), listing))
        try:
            box = block_shown(png, colour, height)
        except OSError as e:
            c.fail("webshot's PNG of %s does not decode: %s" % (path, e))
        if box is None:
            c.fail("webshot's picture of %s shows no block of #%06x, %d high" % (
                path, colour, height))
        steps.append("webshot's %s (%sx%s, %d bytes) shows %s's block at %r" % (
            m.group(2), m.group(3), m.group(4), len(png), path, box))
    return steps


def scenario(c, d):
    steps = []
    made = desk.make_owner(c, d, c.wait("Device setup required"))
    steps.append("owner made on the set-up screen")
    steps += desk.boot_menu(c, d, made)
    qb.login(c)
    steps.append("logged in at the console")
    steps += vorun_pages(c)
    c.send("exit")
    c.expect("Select ")
    c.send("9")
    d.log_in()
    steps.append("signed in to the desktop")
    steps += webshot_pages(c, d)
    mark = c.mark()
    d.menu_row("Quit Desktop")
    c.wait("Select [", mark)
    console_shell(c)
    steps += check_shots(c)
    c.send("exit")
    qb.power_off(c)
    steps.append("powered off")
    return steps


def main(binary):
    kernels = sorted(glob.glob("/boot/vmlinuz-*"))
    release = kernels[-1].rsplit("/vmlinuz-", 1)[1] if kernels else ""
    why = qemu_browser.missing_prerequisite(release)
    if why:
        print("qemu page budget e2e: skipped: " + why)
        return
    if not os.access(binary, os.X_OK):
        sys.exit("qemu page budget e2e: no program at " + binary)
    glyphs = screen.Glyphs(screen.glyph_table_path(binary))
    tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(binary))))
    with open(CANVAS_PAGE, "rb") as f:
        pages = dict(site.PAGES, **{"/canvas.html": f.read()})
    start = time.monotonic()
    web = site.Site(pages)
    web.start()
    try:
        with tempfile.TemporaryDirectory(prefix="zelko-qemu-pagebudget-") as work:
            relay = os.path.join(work, "relay.py")
            with open(relay, "w") as f:
                f.write(RELAY)
            sock = os.path.join(work, "qmp.sock")
            env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
            env.update(ZELKO_QEMU_KERNEL=kernels[-1], ZELKO_QEMU_DISPLAY="hidden",
                       ZELKO_QEMU_UUID_FILE=os.path.join(work, "uuid"),
                       ZELKO_QEMU_OPTS="-qmp unix:%s,server=on,wait=off" % sock,
                       ZELKO_QEMU_NIC=",guestfwd=tcp:%s:80-cmd:python3 %s %d" % (
                           GUEST_SERVER, relay, web.port))
            c = Console(["/bin/sh", qb.QEMU_SH, binary, "NO_COLOR=1"], env)
            c.deadline = time.monotonic() + DEADLINE
            c.shot = os.path.join(os.path.dirname(tree), "e2e", "qemu_pagebudget-failed.png")
            try:
                try:
                    q = qmp.QMP(sock)
                except qmp.QMPError as e:
                    c.fail(str(e))
                d = Desk(c, q, glyphs)
                c.screen = d
                steps = scenario(c, d)
            finally:
                c.kill()
    finally:
        web.close()
    print("qemu page budget e2e: %dx%d: %s (%.0f s)" % (d.w, d.h, "; ".join(steps),
                                                       time.monotonic() - start))
    print("qemu page budget e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1])
