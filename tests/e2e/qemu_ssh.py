#!/usr/bin/env python3
"""Logs in over SSH to the static tarmun booted as PID 1 under QEMU (TCG): one boot without
a disk, the owner made at the console, then OpenSSH's ssh (the password from sshpass) runs
one command through a loopback port that QEMU's user network (restrict=on) forwards to the
guest's port 22, and gets its output and exit status. The owner adds the account "eve"; eve
logs in too, and the services refuse her what changes the machine (the host name, a port
forwarded to the SSH port) while the owner's change passes; the machine powers off.

Usage: qemu_ssh.py path/to/tarmun

Skips, with success, where QEMU, a kernel image or sshpass is missing."""
import glob
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import qemu_boot
from qemu_boot import OWNER, PASSWORD, QEMU_SH, Console, missing_prerequisite, power_off

SSH_OPTS = ["-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
            "-o", "LogLevel=ERROR", "-o", "PubkeyAuthentication=no",
            "-o", "PreferredAuthentications=password", "-o", "ConnectTimeout=60"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_owner(c):
    c.expect("Boot profile: live-usb")
    c.expect("Device setup required")
    c.expect("owner username: ")
    # Late boot lines may come between the prompts; each answer is a line of its own.
    c.send(OWNER)
    for prompt in ("password: ", "confirm password: "):
        c.expect(prompt)
        c.send(PASSWORD)
    c.expect('Owner "%s" created and bound to this device.' % OWNER)
    c.expect("Select ")


EVE, EVE_PASSWORD = "eve", "eve-pass-1"
DENIED = "permission denied: only root or the machine's owner may do this"


def ssh(c, port, command, user=OWNER, password=PASSWORD):
    argv = ["sshpass", "-p", password, "ssh"] + SSH_OPTS + [
        "-p", str(port), "%s@127.0.0.1" % user, command]
    # The first login waits for the host key, made at the first start under emulation.
    deadline = time.monotonic() + 240
    while True:
        r = subprocess.run(argv, capture_output=True, text=True, timeout=300)
        if r.returncode != 255 or time.monotonic() > deadline:
            return r
        time.sleep(2)


def expect_output(c, port, user, password, command, want):
    r = ssh(c, port, command, user, password)
    if want not in r.stdout:
        c.fail("ssh %s %r gave %d %r %r, not %r" % (user, command, r.returncode, r.stdout,
                                                     r.stderr, want))


def main(binary):
    why = missing_prerequisite() or (shutil.which("sshpass") is None and "sshpass is missing")
    if why:
        print("qemu ssh e2e: skipped: " + why)
        return
    kernel = sorted(glob.glob("/boot/vmlinuz-*"))[-1]
    port = free_port()
    work = tempfile.mkdtemp(prefix="zelko-qemu-ssh-")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    # A kept machine identity, so that the machine asks for its owner as make qemu's does.
    env.update(ZELKO_QEMU_KERNEL=kernel, ZELKO_QEMU_UUID_FILE=os.path.join(work, "uuid"),
               ZELKO_QEMU_NIC=",hostfwd=tcp:127.0.0.1:%d-:22" % port)
    c = Console(["/bin/sh", QEMU_SH, binary, "NO_COLOR=1"], env)
    try:
        make_owner(c)
        r = ssh(c, port, "whoami")
        if r.returncode != 0 or not r.stdout.startswith(OWNER + " (uid="):
            c.fail("ssh whoami gave %d %r %r" % (r.returncode, r.stdout, r.stderr))
        r = ssh(c, port, "false")
        if r.returncode != 1:
            c.fail("ssh false gave %d %r %r" % (r.returncode, r.stdout, r.stderr))
        expect_output(c, port, OWNER, PASSWORD, "useradd %s %s" % (EVE, EVE_PASSWORD),
                      "User '%s' created" % EVE)
        # Each session calls the services as its login, whatever the session's own shell
        # checks: eve may change nothing of the machine's.
        expect_output(c, port, EVE, EVE_PASSWORD, "hostname evil", DENIED)
        expect_output(c, port, EVE, EVE_PASSWORD, "proxy add fwd :8081 127.0.0.1:22",
                      "error: " + DENIED)
        expect_output(c, port, OWNER, PASSWORD, "hostname box", "hostname set to: box")
        c.deadline = time.monotonic() + qemu_boot.STEP_TIMEOUT  # the logins may have been slow
        power_off(c)
    finally:
        c.kill()
        shutil.rmtree(work, ignore_errors=True)
    print("qemu ssh e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1])
