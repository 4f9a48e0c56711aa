#!/usr/bin/env python3
"""Boots the static tarmun as PID 1 under QEMU (TCG) through scripts/qemu.sh and drives the
serial console. First as `make qemu` does (README): no disk, the machine identity an SMBIOS
UUID that qemu.sh makes and keeps in a file; set-up asks for an owner, who logs in. Then
twice with one virtio disk carrying the install layout, the same UUID file: first boot: the
early phase loads the packed input modules, the data partition is mounted, the first owner
is made at the console prompts, the owner logs in to the shell, makes, lists and reads
files, and the shutdown entry powers the machine off so that QEMU exits. Second boot from
the same disk: nothing is asked, the owner logs in and reads the file back.

Usage: qemu_boot.py path/to/tarmun [path/to/make_data_disk]; without the second argument
the tool is taken from the build tree of tarmun (<tree>/tests/integration/make_data_disk).

Skips, with success, where QEMU or a kernel image is missing. Every wait has a time-out and
each boot a deadline; QEMU is killed whatever happens."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pexpect

HERE = os.path.dirname(os.path.abspath(__file__))
QEMU_SH = os.path.join(HERE, "..", "..", "scripts", "qemu.sh")
PASSWORD = "qemu-owner-secret"
OWNER = "ownerbob"
STEP_TIMEOUT = 120  # TCG boots in about ten seconds; shared CI machines are slower
DEADLINE = 300


class Console:
    def __init__(self, argv, env):
        self.log = []
        self.deadline = time.monotonic() + DEADLINE
        self.p = pexpect.spawn(argv[0], argv[1:], env=env, encoding="utf-8",
                               codec_errors="replace", timeout=STEP_TIMEOUT)
        self.p.logfile_read = type(
            "L", (), {"write": lambda s, t: self.log.append(t), "flush": lambda s: None})()

    def _timeout(self):
        return max(1, min(STEP_TIMEOUT, self.deadline - time.monotonic()))

    def fail(self, why):
        sys.stderr.write("qemu boot e2e: %s; the console showed:\n%s\n" % (why, "".join(self.log)))
        self.kill()
        sys.exit(1)

    def expect(self, text):
        try:
            self.p.expect_exact(text, timeout=self._timeout())
        except (pexpect.TIMEOUT, pexpect.EOF) as e:
            self.fail("expected %r (%s)" % (text, type(e).__name__))
        return self.p.before

    def expect_re(self, pattern):
        try:
            self.p.expect(pattern, timeout=self._timeout())
        except (pexpect.TIMEOUT, pexpect.EOF) as e:
            self.fail("expected /%s/ (%s)" % (pattern, type(e).__name__))
        return self.p.match

    def send(self, line):
        # The serial line ends input lines with a carriage return, as a terminal would.
        self.p.send(line + "\r")

    def ends(self):
        try:
            self.p.expect(pexpect.EOF, timeout=self._timeout())
        except pexpect.TIMEOUT:
            self.fail("QEMU did not exit after the power-off")
        self.p.close()
        return self.p.exitstatus

    def kill(self):
        if self.p.isalive():
            self.p.terminate(force=True)


def missing_prerequisite():
    if shutil.which("qemu-system-x86_64") is None:
        return "qemu-system-x86_64 is not installed"
    if not glob.glob("/boot/vmlinuz-*"):
        return "no kernel image /boot/vmlinuz-*"
    return None


def answer_setup(c, confirmation):
    for prompt, answer in (("owner username: ", OWNER), ("password: ", PASSWORD),
                           ("confirm password: ", confirmation)):
        c.expect(prompt)
        c.send(answer)


def command(c, line, *outputs):
    c.send(line)
    for out in outputs:
        c.expect(out)
    c.expect("$ ")


def data_disk_tool(binary, given):
    if given:
        return given
    tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(binary))))
    return os.path.join(tree, "tests", "integration", "make_data_disk")


def make_data_disk(tool, image):
    if not os.access(tool, os.X_OK):
        sys.exit("qemu boot e2e: no disk tool at " + tool)
    try:
        subprocess.run([tool, image, "256"], check=True, timeout=STEP_TIMEOUT)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        sys.exit("qemu boot e2e: making the data disk failed: %s" % e)


def boot(binary, kernel, uuid_file, image=None):
    """As make qemu boots (qemu.sh with a UUID file), with the disk image when one is given."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_QEMU_KERNEL=kernel, ZELKO_QEMU_UUID_FILE=uuid_file)
    if image:
        env.update(ZELKO_QEMU_OPTS="-drive file=%s,if=virtio,format=raw" % image)
    # NO_COLOR=1 reaches init's environment from the kernel command line.
    return Console(["/bin/sh", QEMU_SH, binary, "NO_COLOR=1"], env)


def power_off(c):
    c.expect("Select ")
    c.send("4")
    c.expect("State saved. System halted.")
    status = c.ends()
    if status != 0:
        c.fail("QEMU exited with status %s" % status)
    if PASSWORD in "".join(c.log):
        c.fail("the password was echoed on the console")


def login(c):
    c.send("2")
    c.expect("login: ")
    c.send(OWNER)
    c.expect("password: ")
    c.send(PASSWORD)
    c.expect("Logged in as " + OWNER)
    c.expect("$ ")


def make_qemu_boot(c):
    # No disk: a live machine whose identity is the kept UUID, so it asks for its owner.
    c.expect("Boot profile: live-usb")
    c.expect("Device setup required")
    # The late "Service isolated" lines arrive while the name is half typed: each goes
    # above the prompt, and the prompt and the typed half come back after it.
    c.expect("owner username: ")
    c.p.send(OWNER[:5])
    c.expect_re(r"Service isolated: [a-z]+ [^\r\n]*\r+\n\s*owner username: " + OWNER[:5])
    c.send(OWNER[5:])
    for prompt, answer in (("password: ", PASSWORD), ("confirm password: ", PASSWORD)):
        c.expect(prompt)
        c.send(answer)
    c.expect('Owner "%s" created and bound to this device.' % OWNER)
    c.expect("Select ")
    login(c)
    command(c, "whoami", OWNER)
    c.send("exit")
    power_off(c)


def first_boot(c, release):
    m = c.expect_re(r"input modules: loaded (\d+) ko\(s\) for " + re.escape(release))
    if int(m.group(1)) < 1:
        c.fail("no input module loaded")
    c.expect("[zelko] userspace starting")
    c.expect("Boot profile: installed-disk")
    c.expect("Device setup required")
    # The install disk's GUID names the device.
    c.expect_re(r"Device ID: kiv-[a-z]+-[a-z]+")

    # Set-up asks again after a mistyped confirmation.
    answer_setup(c, "not-the-same")
    c.expect("Error: passwords do not match")
    answer_setup(c, PASSWORD)
    c.expect('Owner "%s" created and bound to this device.' % OWNER)

    c.expect("Select ")
    login(c)
    home = "/home/" + OWNER
    command(c, "mkdir %s/notes" % home)
    command(c, "write %s/notes/a.txt written-under-qemu" % home)
    command(c, "ls %s/notes" % home, "a.txt")
    command(c, "cat %s/notes/a.txt" % home, "written-under-qemu")
    c.send("exit")

    # The file outlives the session: the console shell, entered again, reads it back.
    c.expect("Select ")
    c.send("2")
    c.expect("$ ")
    command(c, "cat %s/notes/a.txt" % home, "written-under-qemu")
    c.send("exit")
    power_off(c)


# The network task's summary: the virtio card's address from the emulator's DHCP, and the
# user-space stack on its tap. With restrict=on the emulator's DHCP names no router and no
# name server, so "no dns" also tells its lease from the fall-back lease (which names one).
NETWORK_LINE = re.compile(r"Network: eth0 10\.0\.2\.15, no dns \| tcpip:10\.10\.0\.2")


def network_summary(c):
    """Waits for the summary line, which may have come at any point since the boot."""
    while not NETWORK_LINE.search("".join(c.log)):
        if time.monotonic() > c.deadline or re.search(r"Network: [^\r\n]*[\r\n]", "".join(c.log)):
            c.fail("no network summary with the emulator's DHCP lease")
        try:
            c.p.expect(pexpect.TIMEOUT, timeout=1)
        except pexpect.EOF:
            c.fail("QEMU ended before the network summary")


def second_boot(c):
    c.expect("Boot profile: installed-disk")
    # The owner made at the first boot is on the disk: set-up asks nothing.
    shown = c.expect("Select ")
    if "Device setup required" in shown or "owner username: " in shown:
        c.fail("set-up ran again at the second boot")
    login(c)
    command(c, "cat /home/%s/notes/a.txt" % OWNER, "written-under-qemu")
    network_summary(c)
    # The shell reaches the host's network: the emulator's gateway answers pings, and its DHCP
    # server leases the interface again.
    c.send("ping 10.0.2.2")
    c.expect_re(r"[1-4]/4 replies")
    c.expect("$ ")
    command(c, "dhcp eth0", "dhcp: eth0 10.0.2.15")
    c.send("exit")
    power_off(c)


def main(binary, tool=None):
    why = missing_prerequisite()
    if why:
        print("qemu boot e2e: skipped: " + why)
        return
    if not os.access(binary, os.X_OK):
        sys.exit("qemu boot e2e: no program at " + binary)
    kernel = sorted(glob.glob("/boot/vmlinuz-*"))[-1]
    release = kernel.rsplit("/vmlinuz-", 1)[1]
    with tempfile.TemporaryDirectory(prefix="zelko-qemu-") as work:
        uuid_file = os.path.join(work, "build", "qemu-machine-uuid")  # made by the first boot
        c = boot(binary, kernel, uuid_file)
        try:
            make_qemu_boot(c)
        finally:
            c.kill()
        with open(uuid_file) as f:
            uuid = f.read()
        if not re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\n", uuid):
            sys.exit("qemu boot e2e: the kept machine UUID is %r" % uuid)

        image = os.path.join(work, "disk.img")
        make_data_disk(data_disk_tool(binary, tool), image)
        for run in (lambda c: first_boot(c, release), second_boot):
            c = boot(binary, kernel, uuid_file, image)
            try:
                run(c)
            finally:
                c.kill()
        with open(uuid_file) as f:
            if f.read() != uuid:
                sys.exit("qemu boot e2e: the machine UUID changed between boots")
    print("qemu boot e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
