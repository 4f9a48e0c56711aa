#!/usr/bin/env python3
"""Boots the static tarmun on a pseudo-terminal twice against one state directory.

Host mode: an ordinary process reaches the boot menu and its shutdown only ends the process.
Init mode: tarmun is process 1 of its own user, PID and mount namespaces, so it carries the
init duties without touching this machine: first boot asks for the owner on the console, the
owner logs in and writes a file, shutdown saves and powers the namespace off; the second boot
asks nothing and the file and the owner are there. Last, two host-mode instances with one
TMPDIR: the second leaves the first's sockets alone, says why it keeps its services in process,
and the first goes on serving through them."""
import os
import shutil
import sys
import tempfile
import time

import pexpect

PASSWORD = "e2e-owner-secret"


class Console:
    def __init__(self, argv, env):
        self.log = []
        self.p = pexpect.spawn(argv[0], argv[1:], env=env, encoding="utf-8", timeout=60)
        self.p.logfile_read = type(
            "L", (), {"write": lambda s, t: self.log.append(t), "flush": lambda s: None})()

    def expect(self, text):
        try:
            self.p.expect_exact(text)
        except (pexpect.TIMEOUT, pexpect.EOF):
            sys.stderr.write("expected %r; the console showed:\n%s\n" % (text, "".join(self.log)))
            sys.exit(1)
        return self.p.before

    def send(self, line):
        self.p.sendline(line)

    def ends(self):
        self.p.expect(pexpect.EOF, timeout=60)
        self.p.close()
        return self.p.exitstatus


def base_env(state):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_STATE_DIR=state, TERM="dumb", NO_COLOR="1", HOME=state)
    return env


def init_argv(binary):
    # The console is this pty; the serial port is /dev/null inside the namespace. Process 1
    # brings up the network it sees: a network namespace of its own, never this machine's.
    script = ('mount --bind /dev/null /dev/ttyS0 2>/dev/null; '
              'export ZELKO_CONSOLE_DEV=$(tty); exec "$0"')
    return ["/usr/bin/unshare", "--user", "--map-root-user", "--pid", "--net", "--fork", "--mount",
            "/bin/sh", "-c", script, binary]


def login(c, user):
    c.expect("Select ")
    c.send("2")
    c.expect("login: ")
    c.send(user)
    c.expect("password: ")
    c.send(PASSWORD)
    c.expect("Logged in as %s" % user)
    c.expect("$ ")


def sockets(d):
    """The inode of each socket in the socket directory `d`, by name."""
    return {n: os.lstat(os.path.join(d, n)).st_ino for n in os.listdir(d) if n.endswith(".sock")}


def root_runs(c, line, want):
    """From the menu: logs in as root, runs `line`, expects `want`, and logs out: the next
    Terminal asks for the login again."""
    c.send("2")
    c.expect("login: ")
    c.send("root")
    c.expect("password: ")
    c.send(PASSWORD)
    c.expect("Logged in as root")
    c.expect(":~# ")
    c.send(line)
    c.expect(want)
    c.expect(":~# ")
    c.send("logout")
    c.expect("Select ")


def two_instances(binary, work):
    tmp = os.path.join(work, "shared-tmp")
    os.mkdir(tmp)
    sockdir = os.path.join(tmp, "zelko-svc")

    def env(name):
        e = base_env(os.path.join(work, name))
        e.update(TMPDIR=tmp, ZELKO_ROOT_PASSWORD=PASSWORD)
        return e

    first = Console([binary], env("first"))
    first.expect("Select ")
    # crond serves from a child of its own, over a socket in the shared directory.
    for _ in range(300):
        if os.path.exists(os.path.join(sockdir, "crond.sock")):
            break
        time.sleep(0.1)
    before = sockets(sockdir)
    if "router.sock" not in before or "crond.sock" not in before:
        sys.exit("the first instance made no sockets: %r" % sorted(before))

    second = Console([binary], env("second"))
    second.expect("Select ")
    second.expect("isolate crond: svc: router %s/router.sock: in use by another instance"
                  % sockdir)
    if sockets(sockdir) != before:
        sys.exit("the second instance replaced the first's sockets")
    root_runs(first, "crontab -l", "# Zelko Crontab")
    second.send("4")
    second.expect("State saved. System halted.")
    second.ends()
    if sockets(sockdir) != before:
        sys.exit("the second instance's shutdown removed the first's sockets")
    root_runs(first, "crontab -l", "# Zelko Crontab")
    first.send("4")
    first.expect("State saved. System halted.")
    if first.ends() != 0:
        sys.exit("the first instance did not end with status 0")


def main(binary):
    # Not under /tmp: process 1 of the namespace mounts a fresh tmpfs there.
    work = tempfile.mkdtemp(prefix="boot_e2e.", dir="/var/tmp")
    try:
        # Host mode: no init duties, and shutting down ends only this process.
        host_state = os.path.join(work, "host")
        c = Console([binary], base_env(host_state))
        before = c.expect("Select ")
        if "[zelko] userspace starting" in before:
            sys.exit("host mode printed the init start line")
        c.send("4")
        c.expect("State saved. System halted.")
        if c.ends() != 0:
            sys.exit("host mode: shutdown did not exit with status 0")

        # Init mode, first boot: the owner is made at the console prompts. /tmp gets a fresh
        # tmpfs in the namespace, so the state lives under the build tree.
        state = os.path.join(work, "init")
        c = Console(init_argv(binary), base_env(state))
        c.expect("[zelko] userspace starting")
        c.expect("Device setup required")
        c.expect("owner username: ")
        c.send("ownerbob")
        c.expect("password: ")
        c.send(PASSWORD)
        c.expect("confirm password: ")
        c.send("not-the-same")
        c.expect("Error: passwords do not match")
        c.expect("owner username: ")
        c.send("ownerbob")
        c.expect("password: ")
        c.send(PASSWORD)
        c.expect("confirm password: ")
        c.send(PASSWORD)
        c.expect('Owner "ownerbob" created and bound to this device.')
        login(c, "ownerbob")
        c.send("write /home/ownerbob/note.txt kept-across-boots")
        c.expect("$ ")
        c.send("exit")
        c.expect("Select ")
        c.send("4")
        c.expect("State saved. System halted.")
        c.ends()

        # Second boot: nothing to set up; the owner and the file are back.
        c = Console(init_argv(binary), base_env(state))
        before = c.expect("Select ")
        if "Device setup required" in before:
            sys.exit("the second boot asked for an owner again")
        c.p.sendline("2")
        c.expect("login: ")
        c.send("ownerbob")
        c.expect("password: ")
        c.send(PASSWORD)
        c.expect("Logged in as ownerbob")
        c.expect("$ ")
        c.send("cat /home/ownerbob/note.txt")
        c.expect("kept-across-boots")
        c.expect("$ ")
        c.send("exit")
        c.expect("Select ")
        c.send("4")
        c.expect("State saved. System halted.")
        c.ends()

        two_instances(binary, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("boot e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1])
