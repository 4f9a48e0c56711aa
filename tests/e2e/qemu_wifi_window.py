#!/usr/bin/env python3
"""The desktop's Wi-Fi window against a real access point, under QEMU (TCG) with Debian's
kernel: the emulated radios of qemu_wifi.py (mac80211_hwsim, two radios) with hostapd as a
WPA2-PSK/CCMP access point with 802.11n rates on the second radio and busybox's udhcpd leasing
addresses on it, on scripts/qemu.sh's display, driven and looked at from outside through QMP
(`input-send-event`, `screendump`). One boot, no disk.

1. The owner is made on the set-up screen; the default desktop that follows is quit from its
   system menu. At the boot menu the owner logs in to the console shell, starts the access
   point and the DHCP server, leaves the shell and chooses the login entry; the owner logs in
   on the sign-in panel.
2. The Wi-Fi window opens from its home tile and names the station radio (wlan0). Its first
   scan ends; the window's Scan button starts another (the status says it is scanning), and
   the test network is listed with its security and a measured signal ("-NN dBm", not "—"),
   and the link line says the machine is not connected yet.
3. A click on the network's row selects it (the button offers Connect); the passphrase typed
   into the window shows one mark a character; Connect joins with the system's own four-way
   handshake and DHCP. The window shows the connected status, the network with its measured
   signal, and the link's figures: the address the DHCP server leased and the transmit rate
   (a number, not "—") with its PHY mode; the passphrase box is empty again.
4. Quit Desktop brings the boot menu back; in the console shell, `conn wlan0` shows the link
   with the same network, a signal and the same address, and the DHCP server's lease file
   holds that address for wlan0's hardware address. The shutdown entry powers off.

The screens after the scan and after the join are saved as PNGs beside the scenario logs
(<build>/e2e/qemu_wifi_window-scan.png, -joined.png), and the screen as last seen when a step
fails (-failed.png).

Usage: qemu_wifi_window.py path/to/tarmun; the font's tables, by which the screens are read,
are taken from its build tree (<tree>/gen). Skips, with success, where QEMU, a kernel image,
its mac80211_hwsim or virtio-gpu module, or hostapd is missing. Every wait has a time-out;
QEMU is killed whatever happens."""
import glob
import os
import re
import sys
import tempfile
import time

from PIL import Image

import desk
import qemu_boot as qb
import qemu_desktop
import qemu_wifi
import qmp
import screen

SSID, PASSPHRASE = qemu_wifi.SSID, qemu_wifi.PASSPHRASE
DEADLINE = 420  # the whole scenario, boot included
AP_ADDR, POOL, LEASES = qemu_wifi.AP_ADDR, qemu_wifi.POOL, qemu_wifi.LEASES
# qemu_wifi.py's access point with high-throughput rates: the window shows the link's rate with
# its PHY mode, which a legacy 802.11g rate does not name.
HOSTAPD_CONF = qemu_wifi.HOSTAPD_CONF + "ieee80211n=1\nwmm_enabled=1\n"
# The DHCP server writes its leases on SIGUSR1.
LEASE_LINE = ("/bin/busybox sh -c '/bin/busybox kill -USR1 $(/bin/busybox cat /tmp/udhcpd.pid);"
              " /bin/busybox sleep 1; /bin/busybox dumpleases -a -f %s'" % LEASES)

# The Wi-Fi window (src/apps/settings): its colours and, in content coordinates, the lines it
# draws: the link line (the joined network and its signal), the interface line (interface,
# address, rate), the first network row (its name, security and signal), the passphrase box's
# marks, the status line and the two buttons, these last from the content's bottom.
TEXT, DIM, GOOD, BUTTON_TEXT, SEL_ROW = 0xE7EEF6, 0x7A8A9A, 0x5AD07A, 0xFFFFFF, 0x1F3A5E
LINK_AT, IFACE_AT, ROW_AT = (14, 44), (14, 60), (14, 84)
PASS_AT, STATUS_AT = (96, -86), (14, -14)
SCAN_BTN, CONN_BTN = (14, -52, 120, 34), (-154, -52, 140, 34)  # x, y, w, h
# Its texts: the passphrase label, the status while scanning, after a scan, once connected, and
# the two failures.
PASS_LABEL, SCANNING, CONNECTED = "Mật khẩu:", "Đang quét", "Đã kết nối"
NO_LINK = "○ chưa kết nối"  # the link line before the join
ERROR, FAILED = "Lỗi", "thất bại"
SCANNED = re.compile(r"Quét xong: (\d+) mạng$")
SIGNAL = re.compile(r"-\d+ dBm$")

px = desk.px


class Console(desk.ShotConsole):
    name = "qemu wifi window e2e"



class Window(qemu_desktop.Desk):
    """The desktop's screen with the Wi-Fi window on it, whose content's top-left corner is
    (x, y) and its size cw x ch once found."""

    x = y = cw = ch = None
    last = None

    def pic(self):
        self.last = super().pic()
        return self.last

    def save(self, path, pic=None):
        """Saves the picture (by default the screen now, or as last seen when QEMU no longer
        answers) as a PNG; gives the words that say where."""
        if pic is None:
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

    def shown(self, text):
        """The text as reading the screen gives it back: where two characters share a glyph
        (the font draws "ố" as "Ố"), the one reading prefers."""
        return "".join(self.glyphs.by_rows.get(self.glyphs.glyph(ch), "?") for ch in text)

    def at(self, cx, cy):
        """The screen point of a content point; a negative y counts from the content's bottom,
        a negative x from its right."""
        return (self.x + (cx if cx >= 0 else self.cw + cx),
                self.y + (cy if cy >= 0 else self.ch + cy))

    def read(self, pic, where, colour, cells=None):
        """The line of text in `colour` at a content point, to the content's right edge."""
        x, y = self.at(*where)
        if cells is None:
            cells = (self.x + self.cw - x) // 8
        return screen.Mask(pic, px(colour)).read(self.glyphs, x, y, cells)

    def lines(self, pic):
        """What the window's lines read, for a failure's words."""
        return "link %r, interface %r, first row %r, passphrase %r, status %r" % (
            self.read(pic, LINK_AT, GOOD), self.read(pic, IFACE_AT, DIM),
            self.read(pic, ROW_AT, TEXT) or self.read(pic, ROW_AT, GOOD),
            self.read(pic, PASS_AT, TEXT), self.status(pic))

    def status(self, pic):
        """The status line, in whichever of its colours it is drawn."""
        for colour in (GOOD, DIM, 0xFF6B6B):
            got = self.read(pic, STATUS_AT, colour)
            if got:
                return got
        return ""

    def wait_for(self, what, check):
        """Waits until check(picture) gives a true value; fails naming what was awaited and
        what the window's lines read."""
        seen = [None]

        def look():
            pic = self.pic()
            got = check(pic)
            if not got:
                seen[0] = pic
            return got
        return self.until(lambda: "%s (the window reads: %s)" % (
            what, self.lines(seen[0]) if seen[0] else "nothing yet"), look)

    def press(self, button):
        x, y, w, h = button
        self.click(*self.at(x + w // 2, y + h // 2))

    def park(self):
        """The pointer on the window's title bar, off every line that is read."""
        self.point(self.x + self.cw - 60, self.y - 13)

    def find(self):
        """Finds the window by its interface line at (14, 60) and the passphrase label near
        its bottom; gives the interface line."""
        at = self.wait_text("the Wi-Fi window's interface line", "iface ", DIM)
        self.x, self.y = at[0] - IFACE_AT[0], at[1] - IFACE_AT[1]
        label = self.wait_text("the Wi-Fi window's passphrase label", PASS_LABEL, DIM,
                               (self.x, self.y + 100, self.x + 120, self.h))
        self.ch = label[1] - self.y + 86
        # The content ends where the frame's right side begins: the window's background runs
        # to there, the frame is another colour.
        pic = self.pic()
        bg = pic.at(self.x + 2, self.y + 2)
        self.cw = next(w for w in range(100, self.w - self.x)
                       if pic.at(self.x + w, self.y + 2) != bg)


def shell_line(c, line, *outputs):
    """Types a line at the console shell; waits for each output in turn and the next prompt.
    Gives what came between the line and the prompt."""
    mark = c.mark()
    c.send(line)
    at = mark
    for out in outputs:
        at = c.wait(out, at)
    end = c.wait("$ ", at)
    return c.text(mark)[:end - mark]


def console_shell(c):
    """At the boot menu: the shell entry, with the owner's login when it asks for one."""
    mark = c.mark()
    c.send("2")
    while True:
        text = c.text(mark)
        if "login: " in text:
            at = c.wait("login: ", mark)
            c.send(qb.OWNER)
            at = c.wait("password: ", at)
            c.send(qb.PASSWORD)
            c.wait("$ ", c.wait("Logged in as " + qb.OWNER, at))
            return
        if "$ " in text:
            return
        if time.monotonic() > c.deadline:
            c.fail("no shell after the menu's entry 2")
        c.drain()


def start_access_point(c, d, since):
    """At the boot menu printed after offset `since`: the console shell starts the access
    point and its DHCP server, and the login entry shows the sign-in panel."""
    c.wait("Select [", since)
    console_shell(c)
    shell_line(c, "/bin/busybox sh /etc/ap.sh", "AP-ENABLED", "udhcpd: serving wlan1")
    mark = c.mark()
    c.send("exit")
    c.wait("Select [", mark)
    c.send("9")


def scan(c, d):
    """The window's first scan ends; its Scan button starts another, which lists the test
    network. Gives the network row as it reads and the picture."""
    first = d.wait_for("the first scan's end", lambda pic: SCANNED.match(d.status(pic)))
    d.press(SCAN_BTN)
    clicked = time.monotonic()
    d.park()
    # The status says so while the radio scans (every channel of hwsim's two bands).
    d.wait_for("the scan started by the Scan button",
               lambda pic: d.status(pic).startswith(SCANNING))
    done = d.wait_for("the scan's end", lambda pic: SCANNED.match(d.status(pic)))
    took = time.monotonic() - clicked
    pic = d.last
    row = d.read(pic, ROW_AT, TEXT)
    signal = d.read(pic, (d.cw - 70, ROW_AT[1]), DIM)
    security = d.read(pic, (d.cw - 210, ROW_AT[1]), 0xC8A84A)
    if d.read(pic, LINK_AT, DIM) != d.shown(NO_LINK):
        c.fail("before the join the link line reads %r (the window reads: %s)" % (
            d.read(pic, LINK_AT, DIM), d.lines(pic)))
    if row != SSID or not SIGNAL.match(signal) or "WPA2" not in security:
        c.fail("the scan listed %r (security %r, signal %r); want %r, WPA2 and a measured"
               " signal (the window reads: %s)" % (row, security, signal, SSID, d.lines(pic)))
    return "first scan: %s; the Scan button's: %s within %.1f s, %s listed (%s, %s)" % (
        first.group(0), done.group(0), took, row, security.lstrip("• "), signal), pic


def join(c, d):
    """Selects the network, types the passphrase and joins; gives the link line, the
    interface line and the picture once the window shows the network connected."""
    d.click(*d.at(120, ROW_AT[1] + 4))
    d.park()
    # The row is selected: its highlight, and the button that needed a choice offers Connect.
    bx, by, bw, bh = CONN_BTN
    d.wait_for("the network selected", lambda pic: pic.at(*d.at(8, ROW_AT[1] + 8)) == px(SEL_ROW)
               and d.read(pic, (bx + (bw - 8 * 7) // 2, by + (bh - 8) // 2), BUTTON_TEXT, 7) ==
               "Connect")
    d.type(PASSPHRASE)
    # One mark a character: a key lost on the way would leave one fewer.
    d.wait_for("the passphrase typed", lambda pic: d.read(pic, PASS_AT, TEXT) == "*" * len(
        PASSPHRASE))
    d.press(CONN_BTN)
    d.park()
    status = [None]

    def joined(pic):
        status[0] = d.status(pic)
        if status[0].startswith(d.shown(ERROR)) or d.shown(FAILED) in status[0]:
            c.fail("joining failed: the status reads %r (the window reads: %s)" % (
                status[0], d.lines(pic)))
        link, iface = d.read(pic, LINK_AT, GOOD), d.read(pic, IFACE_AT, DIM)
        if status[0].startswith(d.shown(CONNECTED)) and " IP " in iface and \
                "Mbps" in iface and link.startswith("● " + SSID):
            return link, iface
        return None
    # The handshake and DHCP run on the window's task; under TCG they take some seconds.
    link, iface = d.wait_for("the window connected", joined)
    return link, iface, status[0], d.last


def check_joined(c, d, link, iface, pic):
    """The link's figures the window shows: a measured signal, the leased address, a rate; the
    passphrase gone. Gives the address."""
    m = re.fullmatch(r"● %s   (-\d+) dBm" % re.escape(SSID), link)
    if not m:
        c.fail("the link line reads %r; want the network with a measured signal" % link)
    f = re.fullmatch(r"iface wlan0   IP (%s\.\d+)   (\S+) Mbps (802\.11\w+)(   \S*)?" %
                     re.escape(POOL), iface)
    if not f:
        c.fail("the interface line reads %r; want wlan0, an address leased from %s.x and the"
               " rate with its PHY mode" % (iface, POOL))
    if not re.fullmatch(r"\d+", f.group(2)):
        c.fail("the interface line shows the rate %r; want the measured Mbps" % f.group(2))
    if d.read(pic, PASS_AT, TEXT):
        c.fail("the passphrase box still shows %r after the join" % d.read(pic, PASS_AT, TEXT))
    row = d.read(pic, ROW_AT, GOOD)
    if row != SSID:
        c.fail("the joined network's row reads %r in the connected colour; want %r" % (row, SSID))
    return f.group(1), m.group(1), f.group(2) + " Mbps " + f.group(3)


def check_guest(c, d, addr):
    """After Quit Desktop: the console shell's view of the link, and the DHCP server's lease."""
    mark = c.mark()
    d.menu_row("Quit Desktop")
    c.wait("Select [", mark)
    console_shell(c)
    conn = shell_line(c, "conn wlan0", SSID)
    if not re.search(r"Signal\s+-\d+", conn) or addr not in conn:
        c.fail("`conn wlan0` shows no signal or not the address %s:\n%s" % (addr, conn))
    mac = re.search(r"([0-9a-f]{2}(?::[0-9a-f]{2}){5})", shell_line(
        c, "/bin/busybox cat /sys/class/net/wlan0/address"))
    leases = shell_line(c, LEASE_LINE)
    if not mac or not re.search(r"%s\s+%s\b" % (mac.group(1), re.escape(addr)), leases):
        c.fail("udhcpd's leases do not give %s to wlan0 (%s):\n%s" % (
            addr, mac.group(1) if mac else "no address", leases))
    mark = c.mark()
    c.send("exit")
    menu = c.wait("Select [", mark)
    c.send("4")
    c.wait("State saved. System halted.", menu)
    status = c.ends()
    if status != 0:
        c.fail("QEMU exited with status %s" % status)
    if PASSPHRASE in c.text() or qb.PASSWORD in c.text():
        c.fail("a secret was echoed on the console")
    return "the console shell: conn wlan0 shows %s with %s; udhcpd leased it to %s" % (
        SSID, addr, mac.group(1))


def scenario(c, d, shots):
    steps = []
    made = desk.make_owner(c, d, c.wait("Device setup required"))
    steps += desk.boot_menu(c, d, made)
    start_access_point(c, d, made)
    steps.append("access point and DHCP server started from the console shell")
    d.log_in()
    steps.append("logged in")
    d.open_tile("Wi-Fi")
    d.find()
    d.wait_for("the window naming wlan0", lambda pic: d.read(pic, IFACE_AT, DIM).startswith(
        "iface wlan0"))
    steps.append("the Wi-Fi window at (%d,%d), %dx%d, on wlan0" % (d.x, d.y, d.cw, d.ch))
    listed, pic = scan(c, d)
    d.save(shots + "-scan.png", pic)
    steps.append(listed)
    link, iface, status, pic = join(c, d)
    d.save(shots + "-joined.png", pic)
    addr, signal, rate = check_joined(c, d, link, iface, pic)
    # The status as the window wrote it, where the screen's reading shares a glyph.
    for text in ("%s %s" % (CONNECTED, SSID), "%s · %s" % (CONNECTED, addr)):
        if status == d.shown(text):
            status = text
    steps.append("joined: %r, signal %s dBm, %s, address %s" % (status, signal, rate, addr))
    steps.append(check_guest(c, d, addr))
    return steps


def missing_prerequisite(release):
    why = qemu_wifi.missing_prerequisite(release)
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
        print("qemu wifi window e2e: skipped: " + why)
        return
    if not os.access(binary, os.X_OK):
        sys.exit("qemu wifi window e2e: no program at " + binary)
    glyphs = screen.Glyphs(screen.glyph_table_path(binary))
    tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(binary))))
    shots = os.path.join(os.path.dirname(tree), "e2e", "qemu_wifi_window")
    start = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="zelko-qemu-wifi-window-") as work:
        extra = qemu_wifi.extra_root(work, release)
        with open(os.path.join(extra, "etc", "hostapd.conf"), "w") as f:
            f.write(HOSTAPD_CONF)
        sock = os.path.join(work, "qmp.sock")
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
        env.update(ZELKO_QEMU_KERNEL=kernels[-1], ZELKO_QEMU_DISPLAY="hidden",
                   ZELKO_QEMU_UUID_FILE=os.path.join(work, "uuid"), ZELKO_QEMU_EXTRA=extra,
                   ZELKO_QEMU_OPTS="-qmp unix:%s,server=on,wait=off" % sock)
        c = Console(["/bin/sh", qb.QEMU_SH, binary, "NO_COLOR=1"], env)
        c.deadline = time.monotonic() + DEADLINE
        c.shot = shots + "-failed.png"
        if os.path.exists(c.shot):  # a failed run's, not this one's
            os.unlink(c.shot)
        try:
            try:
                q = qmp.QMP(sock)
            except qmp.QMPError as e:
                c.fail(str(e))
            d = Window(c, q, glyphs)
            c.screen = d
            steps = scenario(c, d, shots)
        finally:
            c.kill()
    print("qemu wifi window e2e: %dx%d: %s (%.0f s)" % (d.w, d.h, "; ".join(steps),
                                                       time.monotonic() - start))
    print("qemu wifi window e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1])
