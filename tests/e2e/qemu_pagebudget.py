#!/usr/bin/env python3
"""Pages that would take the machine's memory, opened by the text browser vorun on the serial
console of the static tarmun as PID 1 under QEMU (TCG) with Debian's kernel and the guest
memory scripts/qemu.sh gives (1 GiB). The pages are served from this machine's loopback by a
thread of the test; the guest reaches them only through the emulator's guestfwd on a user
network with restrict=on, relayed to the site's port as the update scenario does
(qemu_ota.py).

1. First boot without a disk: the owner is made at the console prompts and logs in.
2. For each page: `vorun <address>` runs the page's scripts, which stop at the page's heap
   limit, and shows the page with its prompt; "q" ends it. PID 1 is still running (its shell
   answers), its peak resident size (VmHWM in the guest's /proc/1/status) stays below
   PEAK_MIB, the kernel has memory to spare (`free -m` shows at least SPARE_MIB available)
   and the console shows no out-of-memory kill.
3. The shell is left and the shutdown entry powers the machine off.

The pages (pagebudget/): canvas.html, under 300 bytes, whose script asks for 40 canvases of
4096x4096 (2.5 GB if nothing bounded it). The truncated-JPEG page (jpeg.html, with a picture
cut short) has its case below, switched off until the decoder's fix it needs is merged: set
JPEG_CASE.

Usage: qemu_pagebudget.py path/to/tarmun. Skips, with success, where QEMU or a kernel image is
missing. Every wait has a time-out; QEMU is killed whatever happens."""
import glob
import http.server
import io
import os
import re
import sys
import tempfile
import threading
import time

import qemu_boot as qb
from qemu_ota import GUEST_SERVER, RELAY

# The pages, in pagebudget/ beside this file. canvas.html draws into every canvas it makes, so
# their pixels are its script's to pay for.
PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pagebudget")

# SLOT: the truncated-JPEG page (pagebudget/jpeg.html). Switch JPEG_CASE on once the
# decoder's fix is merged; the picture it shows is made by truncated_jpeg() when the site
# starts. vorun shows no pictures, so the page's decoding is only reached by a case that also
# opens it with webshot on the desktop, which this scenario does not have yet.
JPEG_CASE = False

PEAK_MIB = 700   # of the guest's 1024 MiB; the page heap limit is 512 MiB
SPARE_MIB = 256  # available to the kernel once the page is left
DEADLINE = 420   # the whole scenario, boot included

HWM = re.compile(r"VmHWM:\s+(\d+) kB")
AVAILABLE = re.compile(r"Mem:\s+\d+M\s+\d+M\s+\d+M\s+(\d+)M")
OOM = re.compile(r"Out of memory|oom-kill|Kernel panic")


def page(name):
    with open(os.path.join(PAGES, name), "rb") as f:
        return f.read()


def truncated_jpeg():
    """A large baseline JPEG cut off after its first quarter."""
    from PIL import Image
    out = io.BytesIO()
    Image.new("RGB", (4000, 4000), (200, 64, 44)).save(out, "JPEG", quality=90)
    data = out.getvalue()
    return data[:len(data) // 4]


class Site:
    """The pages on 127.0.0.1 at a port the system picks."""

    def __init__(self):
        files = {"/canvas.html": page("canvas.html")}
        if JPEG_CASE:
            files["/jpeg.html"] = page("jpeg.html")
            files["/cut.jpg"] = truncated_jpeg()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                body = files.get(self.path)
                self.send_response(200 if body is not None else 404)
                body = body if body is not None else b"<p>not here</p>"
                kind = "image/jpeg" if self.path.endswith(".jpg") else "text/html"
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def port(self):
        return self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def pages():
    """(page path, a text the page shows) for each case that is on."""
    cases = [("/canvas.html", "canvas page")]
    if JPEG_CASE:
        cases.append(("/jpeg.html", "picture page"))
    return cases


def reading(c, line, pattern):
    """Runs a command at the shell and gives the first match of `pattern` in its output."""
    before = len("".join(c.log))
    qb.command(c, line)
    out = "".join(c.log)[before:]
    m = pattern.search(out)
    if not m:
        c.fail("%r answered %r, without %s" % (line, out, pattern.pattern))
    return m


def scenario(c):
    steps = []
    c.expect("Device setup required")
    c.expect("owner username: ")
    c.send(qb.OWNER)
    for prompt in ("password: ", "confirm password: "):
        c.expect(prompt)
        c.send(qb.PASSWORD)
    c.expect('Owner "%s" created and bound to this device.' % qb.OWNER)
    c.expect("Select ")
    qb.login(c)
    steps.append("owner made and logged in")
    start_hwm = int(reading(c, "linux cat /proc/1/status", HWM).group(1)) // 1024
    for path, shows in pages():
        c.send("vorun http://%s%s" % (GUEST_SERVER, path))
        c.expect("┌─ Vorun ─ ")
        c.expect(shows)
        c.expect("vorun> ")
        c.expect("vorun> ")
        c.send("q")
        c.expect("$ ")
        hwm = int(reading(c, "linux cat /proc/1/status", HWM).group(1)) // 1024
        available = int(reading(c, "free -m", AVAILABLE).group(1))
        if OOM.search("".join(c.log)):
            c.fail("the kernel ran out of memory opening %s" % path)
        if hwm >= PEAK_MIB:
            c.fail("PID 1 peaked at %d MiB opening %s (want below %d)" % (hwm, path, PEAK_MIB))
        if available < SPARE_MIB:
            c.fail("%d MiB available after %s (want %d or more)" % (available, path, SPARE_MIB))
        steps.append("%s: PID 1 peaked at %d MiB (%d at the shell), %d MiB available after" % (
            path, hwm, start_hwm, available))
    c.send("exit")
    qb.power_off(c)
    steps.append("powered off")
    return steps


def main(binary):
    why = qb.missing_prerequisite()
    if why:
        print("qemu page budget e2e: skipped: " + why)
        return
    if not os.access(binary, os.X_OK):
        sys.exit("qemu page budget e2e: no program at " + binary)
    kernel = sorted(glob.glob("/boot/vmlinuz-*"))[-1]
    start = time.monotonic()
    site = Site()
    try:
        with tempfile.TemporaryDirectory(prefix="zelko-qemu-pagebudget-") as work:
            relay = os.path.join(work, "relay.py")
            with open(relay, "w") as f:
                f.write(RELAY)
            env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
            env.update(ZELKO_QEMU_KERNEL=kernel, ZELKO_QEMU_UUID_FILE=os.path.join(work, "uuid"),
                       ZELKO_QEMU_NIC=",guestfwd=tcp:%s:80-cmd:python3 %s %d" % (
                           GUEST_SERVER, relay, site.port))
            c = qb.Console(["/bin/sh", qb.QEMU_SH, binary, "NO_COLOR=1"], env)
            c.deadline = time.monotonic() + DEADLINE
            try:
                steps = scenario(c)
            finally:
                c.kill()
    finally:
        site.close()
    print("qemu page budget e2e: %s (%.0f s)" % ("; ".join(steps), time.monotonic() - start))
    print("qemu page budget e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1])
