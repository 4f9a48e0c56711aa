#!/usr/bin/env python3
"""The tabbed browser, Nuvel, on the desktop under QEMU (TCG) with Debian's kernel, visiting a
site on this machine (browser_site.py) that the guest reaches only through the emulator's
guestfwd on a user network with restrict=on, relayed to the site's loopback port as the update
scenario does (qemu_ota.py). The screen is looked at and the keyboard and pointer driven from
outside through QMP (`screendump`, `input-send-event`), on qemu.sh's display.

1. First boot: the owner is made on the set-up screen, and the desktop that follows shows.
2. "nuvel" typed on the bare desktop opens the search with Nuvel selected; Enter opens it in a
   process of its own (the console names its pid). Its window shows the chrome at its place:
   the tab strip, the address bar with the focus line and "about:blank_", the status line.
3. The address bar is cleared and the site's address typed into it (it shows as typed); Enter
   loads the index: its block's colour fills a region of the page area.
4. A click on the index's link (found on the screen below the block) loads the second page:
   its colour.
5. A click on the second page's text field, a value typed (the form bar shows it) and Enter
   submit the form: the thanks page's colour shows, and the site recorded one POST to /submit
   with the form-encoded pairs as its body, after the two pages were fetched.
6. Nuvel's process lived throughout; Quit Desktop brings the boot menu back and its shutdown
   entry powers the machine off.

On a failure the step says what the screen showed (the colours of the region looked at, the
address bar and status line read in the 8x8 font) and the screen is saved as a PNG beside the
scenario logs (<build>/e2e/qemu_browser-failed.png).

Usage: qemu_browser.py path/to/tarmun; the font's tables, by which the screens are read, are
taken from its build tree (<tree>/gen). Skips, with success, where QEMU, a kernel image or its
virtio-gpu module is missing. Every wait has a time-out; QEMU is killed whatever happens."""
import glob
import os
import re
import sys
import tempfile
import time

from PIL import Image, ImageChops

import browser_site as site
import desk
import qemu_boot as qb
import qmp
import screen
from qemu_ota import GUEST_SERVER, RELAY

DEADLINE = 300  # the whole scenario, boot included
ADDRESS = "http://%s/" % GUEST_SERVER
TYPED = "hello zelko"

# The window (its frame from the window manager: a 26-pixel title bar, one-pixel sides and
# bottom) and its content, where Nuvel draws.
NUVEL_W, NUVEL_H, TITLE_H = 760, 540, 26
W, H = NUVEL_W - 2, NUVEL_H - 1 - TITLE_H
# Nuvel's chrome in content coordinates: the tab strip (22 high), the address bar below it
# (22 high, its last two rows the focus line while it has the keys), whose text starts after
# the "Not secure " badge; the page area from (12, 48), 16 narrower than the content and 40
# shorter than what is below the strip; the status line the bottom 14 rows, the form bar the
# 22 rows above it (its text 7 rows down, 12 in).
STRIP_H = 22
ADDRESS_AT = (22 + 8 * len("Not secure "), STRIP_H + 7)
PAGE_AT = (12, STRIP_H + 26)
PAGE_W, PAGE_H = W - 16, H - STRIP_H - 40
STATUS_AT = (6, H - 11)
FORM_BAR_AT = (12, H - 29)
BAR, FIELD, BACKGROUND = 0x0C1016, 0x1A2430, 0x121820
TEXT, DIM, ACCENT, PAGE = 0xE7EEF6, 0x7A8A9A, 0x4F9DFF, 0xFFFFFF

ISOLATED = re.compile(r"appmanifest: (\S+): app process pid (\d+)")
STOPPED = re.compile(r"appmanifest: (\S+): app process stopped")
# The search overlay: the query as typed (with its block cursor) and the selected result.
SEARCH_TEXT, SEARCH_SELECTED = 0xE0EAFF, 0xFFFFFF

px = desk.px


class Console(desk.ShotConsole):
    name = "qemu browser e2e"



class Browser(desk.Desk):
    """The desktop's screen with Nuvel's window on it, whose content's top-left corner is at
    (x, y) once found."""

    x = y = None
    last = None

    def pic(self):
        self.last = super().pic()
        return self.last

    def save(self, path):
        """Saves the screen now (or as last seen, when QEMU no longer answers) as a PNG; gives
        the words that say where."""
        try:
            pic = self.q.screendump(form="ppm")
        except (qmp.QMPError, OSError):
            pic = self.last
        if pic is None:
            return " (no screen to save)"
        try:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            Image.frombytes("RGB", (pic.width, pic.height), pic.rgb).save(path)
        except OSError as e:
            return " (the screen could not be saved: %s)" % e
        return " (the screen is saved in %s)" % path

    def at(self, cx, cy):
        """The screen point of a content point."""
        return self.x + cx, self.y + cy

    def read(self, pic, where, colour, cells):
        x, y = self.at(*where)
        return screen.Mask(pic, px(colour)).read(self.glyphs, x, y, cells)

    def wait_reads(self, what, where, colour, want):
        """Waits until the line of text at a content point reads `want`, and nothing more."""
        shown = [None]

        def check():
            shown[0] = self.read(self.pic(), where, colour, (W - where[0]) // 8)
            return shown[0] == want
        self.until(lambda: "%s (it reads %r)" % (what, shown[0]), check)

    def chrome_text(self, pic):
        """What the address bar and the status line say, for a failure's words."""
        return "the address bar reads %r, the status line %r" % (
            self.read(pic, ADDRESS_AT, TEXT, (W - ADDRESS_AT[0]) // 8),
            # The hint at the line's right end is not on the cells: the status ends before it.
            self.read(pic, STATUS_AT, DIM, (W - 12) // 8).split("  ")[0])

    def page_box(self, top=0, bottom=PAGE_H, inset=0):
        """A box of the page area in screen coordinates, from page row `top` to `bottom`."""
        x0, y0 = self.at(*PAGE_AT)
        return x0 + inset, y0 + top + inset, x0 + PAGE_W - inset, y0 + bottom - inset

    def park(self):
        """Moves the pointer onto the window's title bar, off the page area, so that the arrow
        is in none of the regions looked at."""
        self.point(self.x + W // 2, self.y - TITLE_H // 2)

    def wait_block(self, what, colour):
        """Waits until the page area's block is all of one colour; below it the page is white."""
        seen = []

        def check():
            pic = self.pic()
            colours = colours_in(pic, self.page_box(0, site.BLOCK_H, 4))
            right = self.page_box(site.BLOCK_H + 4)
            below = pic.at(right[2] - 10, right[1])
            seen[:] = [colours[:4], below, self.chrome_text(pic)]
            return colours[0][1] == px(colour) and len(colours) == 1 and below == px(PAGE)
        self.until(lambda: "%s: the page's block all #%06x (its region showed %r, the page %r "
                   "below it; %s)" % ((what, colour) + tuple(seen)), check)

    def wait_below_block(self, what):
        """Waits until the page below the block shows something other than white; gives its
        bounding box on the screen."""
        seen = []

        def check():
            pic = self.pic()
            box = self.page_box(site.BLOCK_H + 2)
            img = Image.frombytes("RGB", (pic.width, pic.height), pic.rgb).crop(box)
            ink = ImageChops.difference(img, Image.new("RGB", img.size, px(PAGE))).getbbox()
            seen[:] = [colours_in(pic, box)[:4], self.chrome_text(pic)]
            if ink is None:
                return None
            return box[0] + ink[0], box[1] + ink[1], box[0] + ink[2], box[1] + ink[3]
        return self.until(lambda: "%s below the block (the page there showed %r; %s)" % (
            (what,) + tuple(seen)), check)

    def click_centre(self, box):
        self.click((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)


def colours_in(pic, box):
    """The colours of a box of the picture, the most frequent first, with their counts."""
    img = Image.frombytes("RGB", (pic.width, pic.height), pic.rgb).crop(box)
    return sorted(img.getcolors(img.width * img.height), reverse=True)


def alive(c, inst, since):
    """Fails when the console reports Nuvel's process stopped."""
    if any(m.group(1) == inst for m in c.seen(STOPPED, since)):
        c.fail("Nuvel's process (%s) stopped" % inst)


def open_nuvel(c, d):
    """Opens Nuvel from the search; gives its instance and pid, and finds its window."""
    mark = c.mark()
    d.point(d.w - 40, d.h // 2)
    d.type("nuvel")
    d.wait_text("the search with the query typed", "nuvel", SEARCH_TEXT, (0, 0, d.w, d.h // 2))
    d.wait_text("Nuvel selected in the search", "Nuvel", SEARCH_SELECTED, (0, 0, d.w, d.h // 2))
    d.key("ret")
    inst, pid = d.until("Nuvel in a process of its own", lambda: (
        lambda ms: ms[0].groups() if ms else None)(c.seen(ISOLATED, mark)))
    # The address bar's text as Nuvel opens, with the caret of the focus.
    at = d.wait_text("Nuvel's address bar with about:blank and the caret", "about:blank_", TEXT)
    d.x, d.y = at[0] - ADDRESS_AT[0], at[1] - ADDRESS_AT[1]
    points = [(W - 80, 2, BAR), (2, STRIP_H + 8, BAR), (8, STRIP_H + 11, FIELD),
              (2, STRIP_H + 21, ACCENT), (20, PAGE_AT[1] + 12, BACKGROUND), (2, H - 2, BAR),
              (W - 2, H - 2, BAR)]
    d.wait_points("Nuvel's chrome at (%d,%d)" % (d.x, d.y),
                  lambda: [(d.x + x, d.y + y, colour) for x, y, colour in points])
    return inst, pid, mark


def scenario(c, d, web):
    steps = []
    # 1. The owner, and the desktop that follows.
    desk.make_owner(c, d, c.wait("Device setup required"))
    d.wait_points("the desktop after the set-up", d.desktop_points)
    steps.append("owner made; the desktop shows")
    # 2. Nuvel from the search.
    inst, pid, since = open_nuvel(c, d)
    steps.append("Nuvel opened from the search as %s in pid %s, its content at (%d,%d)" % (
        inst, pid, d.x, d.y))
    # 3. The address typed over about:blank; Enter loads the index.
    # A click on the address bar's empty right end gives the window the keys.
    d.click(*d.at(W - 20, STRIP_H + 10))
    d.park()
    for _ in "about:blank":
        d.key("backspace")
        time.sleep(desk.KEY_GAP)
    d.type(ADDRESS)
    # The whole text of the bar: a key lost on the way would leave a part of about:blank in
    # front of the address, or a part of the address missing.
    d.wait_reads("the address typed into the address bar", ADDRESS_AT, TEXT, ADDRESS + "_")
    d.key("ret")
    d.park()
    d.wait_block("the index after Enter", site.INDEX)
    alive(c, inst, since)
    steps.append("the index shows")
    # 4. The link.
    link = d.wait_below_block("the index's link")
    d.click_centre(link)
    d.park()
    d.wait_block("the second page after the link at %r was clicked" % (link,), site.SECOND)
    alive(c, inst, since)
    steps.append("the link at %r opens the second page" % (link,))
    # 5. The form: its field clicked, a value typed, Enter.
    field = d.wait_below_block("the second page's text field")
    d.click_centre(field)
    # The click reaches the app's process on its own way: the keys wait until the field has
    # the focus (the form bar shows, empty), or the first of them goes to the page.
    d.wait_reads("the form bar after the field was clicked", FORM_BAR_AT, ACCENT,
                 "%s: _" % site.PLACEHOLDER)
    d.type(TYPED)
    d.wait_reads("the form bar with the value typed", FORM_BAR_AT, ACCENT,
                 "%s: %s_" % (site.PLACEHOLDER, TYPED))
    before = len(web.requests())
    d.key("ret")
    d.park()
    d.wait_block("the thanks page after the form was submitted", site.THANKS)
    alive(c, inst, since)
    got = web.requests()
    posts = [r for r in got if r.method == "POST"]
    want_body = ("%s=%s&%s=%s" % ((site.FIELD, TYPED.replace(" ", "+")) + site.HIDDEN)).encode()
    if len(posts) != 1 or got[before:] != posts or posts[0].path != site.SUBMIT or \
            posts[0].body != want_body or \
            posts[0].content_type != "application/x-www-form-urlencoded":
        c.fail("the site saw %r; want one POST %s (application/x-www-form-urlencoded) %r after"
               " the pages" % (got, site.SUBMIT, want_body))
    pages = [r.path for r in got[:before] if r.method == "GET"]
    if pages != ["/", "/second.html"]:
        c.fail("the site served %r before the form; want the index and the second page" % got)
    steps.append("the form posted %r to %s; the thanks page shows" % (posts[0].body.decode(),
                                                                     site.SUBMIT))
    # 6. Quit Desktop stops Nuvel's process; the machine powers off.
    mark = c.mark()
    d.menu_row("Quit Desktop")
    menu = c.wait("Select [", mark)
    if inst not in {m.group(1) for m in c.seen(STOPPED, mark)}:
        c.fail("Quit Desktop left Nuvel's process %s (pid %s) running" % (inst, pid))
    c.send("4")
    c.wait("State saved. System halted.", menu)
    status = c.ends()
    if status != 0:
        c.fail("QEMU exited with status %s" % status)
    steps.append("Quit Desktop stopped it; powered off")
    return steps


def missing_prerequisite(release):
    why = qb.missing_prerequisite()
    if why:
        return why
    if not glob.glob("/lib/modules/%s/kernel/drivers/gpu/drm/virtio/virtio-gpu.ko*" % release):
        return "the kernel has no virtio-gpu module"
    return None


def main(binary):
    kernels = sorted(glob.glob("/boot/vmlinuz-*"))
    release = kernels[-1].rsplit("/vmlinuz-", 1)[1] if kernels else ""
    why = missing_prerequisite(release)
    if why:
        print("qemu browser e2e: skipped: " + why)
        return
    if not os.access(binary, os.X_OK):
        sys.exit("qemu browser e2e: no program at " + binary)
    glyphs = screen.Glyphs(screen.glyph_table_path(binary))
    tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(binary))))
    start = time.monotonic()
    web = site.Site()
    web.start()
    try:
        with tempfile.TemporaryDirectory(prefix="zelko-qemu-browser-") as work:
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
            c.shot = os.path.join(os.path.dirname(tree), "e2e", "qemu_browser-failed.png")
            try:
                try:
                    q = qmp.QMP(sock)
                except qmp.QMPError as e:
                    c.fail(str(e))
                d = Browser(c, q, glyphs)
                c.screen = d
                steps = scenario(c, d, web)
            finally:
                c.kill()
    finally:
        web.close()
    print("qemu browser e2e: %dx%d: %s (%.0f s)" % (d.w, d.h, "; ".join(steps),
                                                   time.monotonic() - start))
    print("qemu browser e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1])
