#!/usr/bin/env python3
"""Who may act on the owner's desktop from elsewhere, under QEMU (TCG) with Debian's kernel and
the display of the desktop scenario (qemu_desktop.py): the owner is made on the set-up screen,
and the boot menu's default desktop, which nobody has logged in to, shows. Over SSH (OpenSSH's
ssh, the password from sshpass, through a loopback port that QEMU's user network forwards to
the guest's port 22) the owner adds the account "eve"; eve is refused a launch of 2048 on the
owner's screen, while the owner's launch opens it in a process of its own; eve is refused the
kill of that process, which lives on, and a screenshot of the screen; eve still reads the
catalogue and the process list. The desktop is quit from its menu and the machine powers off.

Usage: qemu_desk_rights.py path/to/tarmun [path/to/make_data_disk]. Skips, with success, where
QEMU, a kernel image, its virtio-gpu module or sshpass is missing. Every wait has a time-out;
QEMU is killed whatever happens."""
import glob
import os
import re
import shutil
import sys
import tempfile
import time

import desk
import qemu_boot as qb
import qemu_desktop as qdesk
import qemu_ssh as qssh
import qmp
import screen

DEADLINE = 600  # the whole scenario, boot included
EVE, EVE_PASSWORD = qssh.EVE, qssh.EVE_PASSWORD
REFUSED = "permission denied: only root, the machine's owner or the desktop's login may do this"


def answer(c, port, user, password, command):
    r = qssh.ssh(c, port, command, user, password)
    return r.stdout + r.stderr


def expect_answer(c, port, user, password, command, want):
    got = answer(c, port, user, password, command)
    if want not in got:
        c.fail("ssh %s %r answered %r, not %r" % (user, command, got, want))
    return got


def alive(c, port, instance):
    """Whether `app ps`, asked by the owner, lists the instance running."""
    got = answer(c, port, qb.OWNER, qb.PASSWORD, "app ps")
    return re.search(r"^\s*%s\s+\S+\s+\d+\s+running\s" % re.escape(instance), got, re.M) \
        is not None


def scenario(c, d, port):
    steps = []
    desk.make_owner(c, d, c.wait("Device setup required"))
    d.until("the default desktop, nobody logged in", lambda: d.shows(d.pic(),
                                                                     d.desktop_points()))
    steps.append("owner made; the default desktop shows")
    c.deadline = time.monotonic() + DEADLINE  # the first login waits for the host key
    expect_answer(c, port, qb.OWNER, qb.PASSWORD, "useradd %s %s" % (EVE, EVE_PASSWORD),
                  "User '%s' created" % EVE)
    # A launch on the owner's screen: eve's refused, the owner's opened.
    mark = c.mark()
    expect_answer(c, port, EVE, EVE_PASSWORD, "app launch 2048", "app launch: " + REFUSED)
    if c.seen(qdesk.ISOLATED, mark):
        c.fail("eve's refused launch started a process")
    expect_answer(c, port, qb.OWNER, qb.PASSWORD, "app launch 2048",
                  "2048 launched (g2048: own process)")
    inst, pid = qdesk.first_match(c, d, qdesk.ISOLATED, mark, "2048 in a process of its own")
    steps.append("eve refused a launch; the owner's opened %s in pid %s" % (inst, pid))
    # Eve may not kill it: it lives on.
    expect_answer(c, port, EVE, EVE_PASSWORD, "app kill " + inst, "app kill: " + REFUSED)
    if c.seen(re.compile(r"appmanifest: %s: killed on request" % re.escape(inst)), mark):
        c.fail("eve's refused kill killed %s" % inst)
    if not alive(c, port, inst):
        c.fail("%s is not alive after eve's refused kill" % inst)
    steps.append("eve refused the kill of %s, which lives on" % inst)
    # Nor see the screen.
    expect_answer(c, port, EVE, EVE_PASSWORD, "screenshot /tmp/eve.png", REFUSED)
    steps.append("eve refused a screenshot")
    # What only reads stays open to her.
    expect_answer(c, port, EVE, EVE_PASSWORD, "app ps", inst)
    expect_answer(c, port, EVE, EVE_PASSWORD, "app list", "2048")
    steps.append("eve reads the catalogue and the processes")
    mark = c.mark()
    d.quit_desktop()
    menu = c.wait("Select [", mark)
    c.send("4")
    c.wait("State saved. System halted.", menu)
    status = c.ends()
    if status != 0:
        c.fail("QEMU exited with status %s" % status)
    for secret in (qb.PASSWORD, EVE_PASSWORD):
        if secret in c.text():
            c.fail("a password was echoed on the console")
    steps.append("the desktop quit and the machine off")
    return steps


def main(binary, tool=None):
    kernels = sorted(glob.glob("/boot/vmlinuz-*"))
    release = kernels[-1].rsplit("/vmlinuz-", 1)[1] if kernels else ""
    why = qdesk.missing_prerequisite(release) or (
        shutil.which("sshpass") is None and "sshpass is missing")
    if why:
        print("qemu desk rights e2e: skipped: " + why)
        return
    glyphs = screen.Glyphs(screen.glyph_table_path(binary))
    start = time.monotonic()
    port = qssh.free_port()
    with tempfile.TemporaryDirectory(prefix="zelko-qemu-desk-rights-") as work:
        image = os.path.join(work, "disk.img")
        qb.make_data_disk(qb.data_disk_tool(binary, tool), image)
        sock = os.path.join(work, "qmp.sock")
        env = qdesk.machine_env(kernels[-1], work, image, sock,
                                ZELKO_QEMU_NIC=",hostfwd=tcp:127.0.0.1:%d-:22" % port)
        c = qdesk.Console(["/bin/sh", qb.QEMU_SH, binary, "NO_COLOR=1"], env)
        c.deadline = time.monotonic() + DEADLINE
        try:
            try:
                q = qmp.QMP(sock)
            except qmp.QMPError as e:
                c.fail(str(e))
            d = qdesk.Desk(c, q, glyphs)
            steps = scenario(c, d, port)
        finally:
            c.kill()
    print("qemu desk rights e2e: %s (%.0f s)" % ("; ".join(steps), time.monotonic() - start))
    print("qemu desk rights e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
