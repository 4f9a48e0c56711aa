#!/usr/bin/env python3
"""Boots the static tarmun as PID 1 under QEMU (TCG) through scripts/qemu.sh and drives the
serial console: the early phase loads the packed input modules, the first owner is made at
the console prompts, the owner logs in to the shell, makes, lists and reads files, and the
shutdown entry powers the machine off so that QEMU exits.

Skips, with success, where QEMU or a kernel image is missing. Every wait has a time-out and
the whole run a deadline; QEMU is killed whatever happens."""
import glob
import os
import re
import shutil
import sys
import time

import pexpect

HERE = os.path.dirname(os.path.abspath(__file__))
QEMU_SH = os.path.join(HERE, "..", "..", "scripts", "qemu.sh")
PASSWORD = "qemu-owner-secret"
OWNER = "ownerbob"
# A fixed SMBIOS UUID gives the machine an identity, so first-boot set-up asks for an owner.
UUID = "3f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b"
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


def main(binary):
    why = missing_prerequisite()
    if why:
        print("qemu boot e2e: skipped: " + why)
        return
    if not os.access(binary, os.X_OK):
        sys.exit("qemu boot e2e: no program at " + binary)
    kernel = sorted(glob.glob("/boot/vmlinuz-*"))[-1]
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_QEMU_KERNEL=kernel, ZELKO_QEMU_OPTS="-uuid " + UUID)
    # NO_COLOR=1 reaches init's environment from the kernel command line.
    c = Console(["/bin/sh", QEMU_SH, binary, "NO_COLOR=1"], env)
    try:
        release = kernel.rsplit("/vmlinuz-", 1)[1]
        m = c.expect_re(r"input modules: loaded (\d+) ko\(s\) for " + re.escape(release))
        if int(m.group(1)) < 1:
            c.fail("no input module loaded")
        c.expect("[zelko] userspace starting")
        c.expect("Boot profile: live-usb")
        c.expect("Device setup required")
        c.expect("Device ID: " + UUID[:24])

        # Set-up asks again after a mistyped confirmation.
        answer_setup(c, "not-the-same")
        c.expect("Error: passwords do not match")
        answer_setup(c, PASSWORD)
        c.expect('Owner "%s" created and bound to this device.' % OWNER)

        c.expect("Select ")
        c.send("2")
        c.expect("login: ")
        c.send(OWNER)
        c.expect("password: ")
        c.send(PASSWORD)
        c.expect("Logged in as " + OWNER)
        c.expect("$ ")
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

        c.expect("Select ")
        c.send("4")
        c.expect("State saved. System halted.")
        status = c.ends()
        if status != 0:
            c.fail("QEMU exited with status %s" % status)
        if PASSWORD in "".join(c.log):
            c.fail("the password was echoed on the console")
    finally:
        c.kill()
    print("qemu boot e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1])
