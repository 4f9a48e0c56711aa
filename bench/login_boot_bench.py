#!/usr/bin/env python3
"""Boot to the graphical sign-in panel beside boot to the text login, under QEMU (TCG) on
Debian's kernel, from one initramfs: the one scripts/qemu.sh packs with its display's modules
(ZELKO_QEMU_DISPLAY=hidden), booted with qemu.sh's own command line (its dry run), owner set-up
skipped (zelko.skip_provision=1) on both sides.

- graphical: the machine with the virtio GPU and QEMU's virtio keyboard, mouse and tablet;
  the build's default boot entry, the login, runs at once. Timed from QEMU's start to the
  first QMP screendump that shows the sign-in panel (its background and panel colours at
  their places), screens taken every 50 ms without stopping the guest from the moment the
  serial line shows start-up's summary ("Boot complete in"), which comes before the boot
  menu: a screendump holds QEMU's lock, and taken from the start they slowed the kernel's
  boot by one to two seconds.
- text: the same image on the machine without a screen: the login entry finds no display and
  the boot menu is printed; "2" typed at it opens the console shell's login. Timed from QEMU's
  start to its "login: " prompt on the serial line.

The runs alternate, text first. Prints each side's median (min-max) over the runs, and the
ratio of the graphical side's median to the text side's. The binary must be built with the
login as its default boot entry (cmake -DZELKO_DEFAULT_ACTION=login): a build whose default is
the desktop shows no sign-in panel at boot.

Usage: login_boot_bench.py path/to/tarmun [runs]; QEMU inherits this process's CPUs (run it
under taskset to pin them)."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import pexpect  # noqa: E402

import qemu_boot as qb  # noqa: E402
import qmp  # noqa: E402

APPEND = "zelko.skip_provision=1 NO_COLOR=1"
TIMEOUT = 180  # one boot
POLL = 0.05
LOOK_FROM = "Boot complete in"  # start-up's summary, printed before the boot menu runs
# The sign-in panel (src/platform/login): the screen's background around a 380x250 panel
# centred on the screen.
BACKGROUND, PANEL = (0x0B, 0x10, 0x18), (0x14, 0x1D, 0x2A)


def command_line(binary, display, initrd, sock):
    """qemu.sh's QEMU command line for the display setting, booting `initrd`."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_QEMU_DISPLAY=display, ZELKO_QEMU_DRY_RUN="1")
    if sock:
        env["ZELKO_QEMU_OPTS"] = "-qmp unix:%s,server=on,wait=off" % sock
    out = subprocess.run(["/bin/sh", qb.QEMU_SH, binary, APPEND], env=env, check=True,
                         capture_output=True, text=True, timeout=TIMEOUT).stdout
    argv = [a for a in out.splitlines() if not a.startswith("display: ")]
    argv[argv.index("-initrd") + 1] = initrd
    return argv


def shows_login(pic):
    x, y = (pic.width - 380) // 2, (pic.height - 250) // 2
    return (pic.width, pic.height) != (640, 480) and all(
        pic.at(px, py) == colour for px, py, colour in (
            (4, 4, BACKGROUND), (pic.width - 4, pic.height - 4, BACKGROUND),
            (x + 10, y + 10, PANEL), (x + 370, y + 240, PANEL)))


def boot(argv, sock, side):
    """Seconds from QEMU's start to the side's login; QEMU is killed afterwards."""
    if sock and os.path.exists(sock):
        os.unlink(sock)
    start = time.monotonic()
    p = pexpect.spawn(argv[0], argv[1:], encoding="utf-8", codec_errors="replace",
                      timeout=TIMEOUT)
    log = []
    p.logfile_read = type("L", (), {"write": lambda s, t: log.append(t),
                                    "flush": lambda s: None})()
    try:
        if side == "text":
            p.expect_exact("Select [")
            p.send("2\r")
            p.expect_exact("login: ")
            return time.monotonic() - start
        q = qmp.QMP(sock)
        # A screendump holds QEMU's lock, which the guest's device accesses wait for: taken
        # all along they slow the kernel's start. The sign-in panel can only come after
        # start-up's summary line, so the screen is looked at from then on.
        p.expect_exact(LOOK_FROM)
        while time.monotonic() - start < TIMEOUT:
            if shows_login(q.screendump(form="ppm")):
                return time.monotonic() - start
            try:
                p.expect_exact("Select [", timeout=POLL)
                sys.exit("login_boot_bench: graphical: the boot menu was printed before any"
                         " sign-in panel showed (a build whose default boot entry is not the"
                         " login, or a login entry that failed); the console:\n" + "".join(log))
            except pexpect.TIMEOUT:
                pass
        raise pexpect.TIMEOUT("no sign-in panel")
    except (pexpect.TIMEOUT, pexpect.EOF, qmp.QMPError) as e:
        sys.exit("login_boot_bench: %s: %s; the console:\n%s" % (side, e, "".join(log)))
    finally:
        p.terminate(force=True)


def spread(values):
    return "%.2f s (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))


def main(binary, runs=5):
    why = qb.missing_prerequisite()
    if why:
        print("login_boot_bench: skipped: " + why)
        return
    with tempfile.TemporaryDirectory(prefix="zelko-login-boot-") as work:
        initrd = os.path.join(work, "initrd.gz")
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
        env.update(ZELKO_QEMU_DISPLAY="hidden", ZELKO_QEMU_INITRD_OUT=initrd)
        subprocess.run(["/bin/sh", qb.QEMU_SH, binary], env=env, check=True, timeout=TIMEOUT)
        size = os.path.getsize(initrd)
        sock = os.path.join(work, "qmp.sock")
        sides = {"text": (command_line(binary, "none", initrd, None), None),
                 "graphical": (command_line(binary, "hidden", initrd, sock), sock)}
        times = {side: [] for side in sides}
        for i in range(runs):
            for side, (argv, s) in sides.items():
                times[side].append(boot(argv, s, side))
                print("run %d %s: %.2f s" % (i + 1, side, times[side][-1]), flush=True)
    ratio = statistics.median(times["graphical"]) / statistics.median(times["text"])
    print("login_boot graphical: %s vs text: %s = %.2fx the time (%d runs; initramfs %.1f MB)" %
          (spread(times["graphical"]), spread(times["text"]), ratio, runs, size / 1e6))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5)
