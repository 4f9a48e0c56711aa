#!/usr/bin/env python3
"""The desktop as a person meets it on a new machine, under QEMU (TCG) with Debian's kernel:
scripts/qemu.sh's display (a virtio GPU and QEMU's virtio keyboard, mouse and tablet) and the
install disk of the boot scenario, driven and looked at from outside through QMP
(`input-send-event`, `screendump`), every step checked on the screen's pixels.

1. First boot without an owner: the graphical set-up screen shows; the owner's name, password
   and confirmation are typed into it, and the serial console reports the owner made.
2. The boot menu's login entry (typed at the menu when the menu comes back; a default desktop
   that runs first is quit from its system menu) shows the sign-in panel; the owner logs in
   and the desktop shows.
3. The Terminal opens from its home tile in a process of its own (the isolation line on the
   serial console names its pid); `whoami` typed into it answers the owner's name, read from
   the terminal's text cells in the system's 8x8 font, and the guest's /proc, read from the
   terminal, shows that pid alive as a child of PID 1.
4. 2048, isolated too, opens from its tile and closes with its close button.
5. Log Out from the system menu shows the sign-in panel again; the owner logs in again.
6. `screenshot` in the terminal writes a PNG to the disk-backed home tree while QMP takes the
   screen; after the power-off the PNG is read back from the disk image (debugfs), checked by
   pngcheck and compared with the screen through PIL, pixel for pixel except the terminal's
   own text area (its command line and output move on between the two pictures) and the live
   top-right corner: the menu bar's status cluster, the system HUD (clock, CPU, frame rate,
   uptime) and the notification cards under it. The pointer rests in the terminal's text area.
7. Quit Desktop from the system menu stops every isolated application process and prints the
   boot menu again on the serial console; its shutdown entry powers the machine off.

Usage: qemu_desktop.py path/to/tarmun [path/to/make_data_disk]; without the second argument
the tool is taken from the build tree of tarmun (<tree>/tests/integration/make_data_disk), and
the font's tables from <tree>/gen. Skips, with success, where QEMU, a kernel image, its
virtio-gpu module, debugfs or pngcheck is missing. Every wait has a time-out; QEMU is killed
whatever happens."""
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from PIL import Image

import desk
import qemu_boot as qb
import qmp
import screen

OWNER, PASSWORD = qb.OWNER, qb.PASSWORD
DEADLINE = 540  # the whole scenario, boot included
ADOPT_WAIT = 10  # seconds for the windows of processes that outlived a session to show
SHOT = "/home/user/desk.png"  # the disk-backed home tree: /zelko-data/home/user

# The sign-in screen (src/platform/login), in the set-up screen's colours.
BACKGROUND, PANEL, FOCUS = desk.BACKGROUND, desk.PANEL, desk.FOCUS
# The desktop (src/desktop/wm): tile labels, the title bar.
TILE_LABEL, BAR_H, TITLE_H, TILE, LABEL_GAP = 0xCDD9E8, desk.BAR_H, 26, 68, 6
# The terminal window's colours and the text 2048 draws at the top of its content.
TERM_BG, TERM_FG, WHITE = 0x0A0E12, 0xCFE6D2, 0xFFFFFF
TERM_W, TERM_H = 520, 320
TERM_PLACE = (740, 330)  # right of the tiles, left of the screen's edge, above the dock
# The live corner of the desktop: the menu bar's status cluster (CPU meter, network), the
# system HUD below it (clock, date, CPU row, frame rate, uptime) and the notification cards
# that slide in under the HUD (a login's welcome lives six seconds), at most this wide and tall.
HUD_W, HUD_H = 360, 280
G2048_TEXT, G2048_AT = "2048   score 0", (8, 6)
ISOLATED = re.compile(r"appmanifest: (\S+): app process pid (\d+)")
STOPPED = re.compile(r"appmanifest: (\S+): app process stopped")


px = desk.px


class Console(desk.LogReading, qb.Console):
    def fail(self, why):
        sys.stderr.write("qemu desktop e2e: %s; the console showed:\n%s\n" % (why, self.text()))
        self.kill()
        sys.exit(1)


class Desk(desk.Desk):
    """The desktop's screens beyond start-up's: the sign-in panel, the home tiles."""

    def within(self, seconds, check):
        """check()'s first true value within the time, or None: for what may not come."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            got = check()
            if got:
                return got
            time.sleep(0.3)
        return None

    def login_points(self):
        x, y = (self.w - 380) // 2, (self.h - 250) // 2
        return [(4, 4, BACKGROUND), (x + 10, y + 10, PANEL), (x + 370, y + 240, PANEL),
                (x + 28, y + 80, FOCUS)]

    def log_in(self):
        self.wait_points("the sign-in panel", self.login_points)
        self.type(OWNER)
        self.key("tab")
        self.type(PASSWORD + "\n")
        self.until("the desktop after the login", lambda: (lambda p: self.shows(
            p, self.desktop_points()) and not self.shows(p, self.login_points()))(self.pic()))

    def open_tile(self, name):
        """Clicks the home tile whose label reads `name`."""
        at = self.wait_text("the home tile %s" % name, name, TILE_LABEL,
                            (0, BAR_H + TILE, self.w, self.h))
        width = 8 * len(name)
        x0 = at[0] - (TILE - width) // 2
        self.click(x0 + TILE // 2, at[1] - LABEL_GAP - TILE // 2)


class Terminal:
    """The terminal window's text cells: its banner's first cell is the content's corner
    (few lines are ever written, so the banner stays in the top row)."""

    def __init__(self, d):
        self.d = d
        self.x0, self.y0 = d.wait_text("the terminal's banner", "Kiv terminal", TERM_FG)
        self.x1, self.y1 = self.x0 + TERM_W - 2, self.y0 + TERM_H - 1 - TITLE_H
        self.cols, self.rows = (self.x1 - self.x0) // 8, (self.y1 - self.y0) // 8
        # The content ends where the window's frame begins.
        pic = d.pic()
        inside = [(self.x1 - 1, self.y1 - 1), (self.x1 - 1, self.y0 + 100)]
        if any(pic.at(x, y) != px(TERM_BG) for x, y in inside) or \
                pic.at(self.x1, self.y0 + 100) == px(TERM_BG):
            d.c.fail("the terminal's content is not %dx%d from (%d,%d)" % (
                self.x1 - self.x0, self.y1 - self.y0, self.x0, self.y0))

    def lines(self, pic=None):
        mask = screen.Mask(pic or self.d.pic(), px(TERM_FG))
        return mask.lines(self.d.glyphs, self.x0, self.y0, self.cols, self.rows)

    def moved(self, to):
        """Drags the window by its title bar so that its corner lands at `to`; gives the
        terminal found at its new place."""
        x, y = self.x0 - 1, self.y0 - TITLE_H
        grip = (TERM_W // 2, TITLE_H // 2)
        self.d.drag(x + grip[0], y + grip[1], to[0] + grip[0], to[1] + grip[1])
        self.d.until("the terminal at (%d,%d)" % to, lambda: self.d.text_at(
            self.d.pic(), "Kiv terminal", TERM_FG) == (to[0] + 1, to[1] + TITLE_H))
        return Terminal(self.d)

    def pointer(self):
        """Where the pointer rests while the terminal is typed into: low in the content,
        below the few lines written, so that the arrow covers none of them."""
        return self.x1 - 24, self.y1 - 20

    def run(self, command, answered):
        """Types a command line and waits until answered(lines after it) holds; gives those
        lines. A click on the content first gives the window the keyboard: typed on the bare
        desktop, the keys would open the search."""
        self.d.click(*self.pointer())
        self.d.type(command)
        seen = []

        def shows(line):
            seen[:] = self.lines()
            return line in seen
        # The line as typed is on show before it runs.
        self.d.until(lambda: "%r typed into the terminal (it shows %r)" % (command, seen),
                     lambda: shows("kiv> " + command + "_"))
        self.d.key("ret")

        def check():
            prompt = "kiv> " + command
            if not shows(prompt):
                return None
            after = seen[len(seen) - seen[::-1].index(prompt):]
            return after if answered(after) else None
        return self.d.until(lambda: "the terminal's answer to %r (it shows %r)" % (command, seen),
                            check)


def session_start(c, d, since):
    """After the owner is made (at offset `since` of the log): the boot menu's default desktop
    runs first and is quit; at the boot menu that comes back, the login entry is chosen, which
    shows the sign-in panel."""
    steps = desk.boot_menu(c, d, since)
    c.send("9")
    return steps + ["login entry chosen at the boot menu"]


def first_match(c, d, pattern, since, what):
    """The groups of the first match of a console pattern after offset `since`."""
    return d.until(what, lambda: (lambda ms: ms[0].groups() if ms else None)(
        c.seen(pattern, since)))


def answered(after):
    """Whether the lines after a command hold its answer: the line below it is not the next
    prompt."""
    return bool(after) and not after[0].startswith("kiv> ")


def scenario(c, d):
    steps = []
    # 1. Owner set-up on the screen.
    made = desk.make_owner(c, d, c.wait("Device setup required"))
    steps.append("owner made on the set-up screen")
    # 2. The login entry, the sign-in panel, the desktop.
    steps += session_start(c, d, made)
    d.log_in()
    steps.append("logged in")
    # 3. The Terminal, isolated; whoami.
    mark = c.mark()
    d.open_tile("Terminal")
    inst, pid = first_match(c, d, ISOLATED, mark, "the Terminal in a process of its own")
    term = Terminal(d)
    answer = term.run("whoami", answered)
    if answer[0].split(" ")[0] != OWNER:
        c.fail("whoami in the terminal answered %r, want the name %r" % (answer[0], OWNER))
    # The process the console named is there, a child of PID 1, as the guest's own /proc
    # tells: "<pid> (<comm>) <state> <ppid> ...".
    stat = term.run("linux cat /proc/%s/stat" % pid, answered)[0].split(" ")
    if stat[0] != pid or len(stat) < 4 or stat[2] in ("Z", "X") or stat[3] != "1":
        c.fail("/proc/%s/stat of the Terminal's process reads %r: not a live child of PID 1" %
               (pid, " ".join(stat)))
    steps.append("Terminal in pid %s (%s, %s, child of PID 1): whoami %r" % (
        pid, inst, stat[1], answer[0]))
    # The window opens over the first columns of tiles: dragged by its title bar to the free
    # right half of the screen.
    term = term.moved(TERM_PLACE)
    # 4. 2048, isolated: opened from its tile, closed with its close button, which ends its
    # process.
    mark = c.mark()
    d.open_tile("2048")
    game, game_pid = first_match(c, d, ISOLATED, mark, "2048 in a process of its own")
    at = d.wait_text("2048's window", G2048_TEXT, WHITE)
    x, y = at[0] - G2048_AT[0] - 1, at[1] - G2048_AT[1] - TITLE_H
    d.click(x + 15, y + 13)
    d.until("2048's window closed", lambda: d.text_at(d.pic(), G2048_TEXT, WHITE) is None)
    d.until("2048's process stopped", lambda: game in {
        m.group(1) for m in c.seen(STOPPED, mark)})
    steps.append("2048 in pid %s opened and closed" % game_pid)
    # 5. Log Out, and in again.
    d.menu_row("Log Out")
    d.log_in()
    steps.append("logged out and in")
    # 6. The screenshot command beside QMP's screendump. The terminal comes back with the
    # session (its process outlived the last one) or opens again.
    mark = c.mark()
    if not d.within(ADOPT_WAIT, lambda: d.text_at(d.pic(), "Kiv terminal", TERM_FG)):
        d.open_tile("Terminal")
        inst, pid = first_match(c, d, ISOLATED, mark, "the Terminal opened again")
        steps.append("Terminal opened again in pid %s" % pid)
    term = Terminal(d)
    answer = term.run("screenshot " + SHOT, lambda after: any("screenshot:" in a for a in after))
    taken = d.pic()
    if not any(re.match(r"screenshot: %dx%d, \d+ bytes -> %s$" % (d.w, d.h, SHOT), a)
               for a in answer):
        c.fail("screenshot in the terminal answered %r" % answer)
    allowed = [(term.x0, term.y0, term.x1, term.y1), (d.w - HUD_W, 0, d.w, HUD_H)]
    steps.append("screenshot taken")
    # 7. Quit Desktop: every isolated process stops, the boot menu comes back; power off.
    mark = c.mark()
    d.menu_row("Quit Desktop")
    menu = c.wait("Select [", mark)
    stopped = {m.group(1) for m in c.seen(STOPPED, mark)}
    if inst not in stopped:
        c.fail("Quit Desktop left the Terminal's process %s (pid %s) running; stopped: %r" %
               (inst, pid, sorted(stopped)))
    steps.append("Quit Desktop: the boot menu again, %s stopped" % ", ".join(sorted(stopped)))
    c.send("4")
    c.wait("State saved. System halted.", menu)
    status = c.ends()
    if status != 0:
        c.fail("QEMU exited with status %s" % status)
    if PASSWORD in c.text():
        c.fail("the password was echoed on the console")
    return steps, taken, allowed


def data_partition_offset(image):
    """The byte offset of the install layout's second partition, the data partition."""
    with open(image, "rb") as f:
        f.seek(512)
        header = f.read(92)
        entries, _, size = struct.unpack("<QII", header[72:88])
        f.seek(entries * 512 + size)
        first = struct.unpack("<Q", f.read(size)[32:40])[0]
    return first * 512


def read_shot(image, work):
    out = os.path.join(work, "desk.png")
    subprocess.run(["debugfs", "-R", "dump %s %s" % (SHOT, out),
                    "%s?offset=%d" % (image, data_partition_offset(image))],
                   check=True, capture_output=True, timeout=qb.STEP_TIMEOUT)
    if not os.path.exists(out):
        sys.exit("qemu desktop e2e: no %s on the data partition" % SHOT)
    return out


def compare_shot(png, taken, allowed):
    check = subprocess.run(["pngcheck", png], capture_output=True, text=True)
    if check.returncode != 0:
        sys.exit("qemu desktop e2e: pngcheck refuses the screenshot: %s" % check.stdout.strip())
    img = Image.open(png)
    if img.size != (taken.width, taken.height):
        sys.exit("qemu desktop e2e: the screenshot is %dx%d, the screen %dx%d" %
                 (img.size + (taken.width, taken.height)))
    shot = qmp.Picture(img.width, img.height, img.convert("RGB").tobytes())
    count, box = screen.differences(shot, taken, allowed)
    if count:
        sys.exit("qemu desktop e2e: the screenshot differs from the screen in %d pixels within %r"
                 " (outside the allowed %r)" % (count, box, allowed))
    live, _ = screen.differences(shot, taken)
    return "the screenshot (%s) is the screen but for %d pixels of the terminal's text and the" \
        " live corner" % (check.stdout.strip().split("(", 1)[-1].rstrip(".)"), live)


def missing_prerequisite(release):
    why = qb.missing_prerequisite()
    if why:
        return why
    if not glob.glob("/lib/modules/%s/kernel/drivers/gpu/drm/virtio/virtio-gpu.ko*" % release):
        return "the kernel has no virtio-gpu module"
    for tool in ("debugfs", "pngcheck"):
        if shutil.which(tool) is None and not os.access("/usr/sbin/" + tool, os.X_OK):
            return "no %s on the host" % tool
    return None


def machine_env(kernel, work, image, sock, **more):
    """scripts/qemu.sh's environment for the desktop's machine: the hidden display, the data
    disk `image` and QMP on `sock`, a machine identity kept in `work`; `more` adds to it."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_QEMU_KERNEL=kernel, ZELKO_QEMU_DISPLAY="hidden",
               ZELKO_QEMU_UUID_FILE=os.path.join(work, "uuid"),
               ZELKO_QEMU_OPTS="-drive file=%s,if=virtio,format=raw -qmp unix:%s,server=on,"
                               "wait=off" % (image, sock), **more)
    return env


def main(binary, tool=None):
    kernels = sorted(glob.glob("/boot/vmlinuz-*"))
    release = kernels[-1].rsplit("/vmlinuz-", 1)[1] if kernels else ""
    why = missing_prerequisite(release)
    if why:
        print("qemu desktop e2e: skipped: " + why)
        return
    glyphs = screen.Glyphs(screen.glyph_table_path(binary))
    start = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="zelko-qemu-desktop-") as work:
        image = os.path.join(work, "disk.img")
        qb.make_data_disk(qb.data_disk_tool(binary, tool), image)
        sock = os.path.join(work, "qmp.sock")
        c = Console(["/bin/sh", qb.QEMU_SH, binary, "NO_COLOR=1"],
                    machine_env(kernels[-1], work, image, sock))
        c.deadline = time.monotonic() + DEADLINE
        try:
            try:
                q = qmp.QMP(sock)
            except qmp.QMPError as e:
                c.fail(str(e))
            d = Desk(c, q, glyphs)
            steps, taken, allowed = scenario(c, d)
        finally:
            c.kill()
        steps.append(compare_shot(read_shot(image, work), taken, allowed))
    print("qemu desktop e2e: %dx%d: %s (%.0f s)" % (d.w, d.h, "; ".join(steps),
                                                   time.monotonic() - start))
    print("qemu desktop e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
