#!/usr/bin/env python3
"""An interrupt at the console reaches only the console's foreground process group: the
child services of tarmun (host mode, on a pseudo-terminal) run in sessions of their own, so
after SIGINT to the terminal's foreground group every service is still the same process and
a crontab entry added just before is still there."""
import os
import shutil
import signal
import sys
import tempfile
import time

import pexpect

PASSWORD = "interrupt-test-secret"
PROMPT = "user@zelko:~$ "
ENTRY = "/usr/bin/kept-across-interrupt"


def services(parent):
    """The child services of `parent`, as {pid: service name}."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            if ppid != parent:
                continue
            with open("/proc/%s/environ" % name, "rb") as f:
                env = f.read().split(b"\0")
        except (OSError, ValueError):
            continue  # gone meanwhile
        for entry in env:
            if entry.startswith(b"ZELKO_SVC="):
                found[int(name)] = entry[len(b"ZELKO_SVC="):].decode()
    return found


def main(binary):
    work = tempfile.mkdtemp(prefix="console_interrupt.")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_STATE_DIR=work, HOME=work, TERM="dumb", NO_COLOR="1",
               ZELKO_USER_PASSWORD=PASSWORD)
    sh = pexpect.spawn(binary, env=env, encoding="utf-8", timeout=30)
    log = []
    sh.logfile_read = type("L", (), {"write": lambda s, t: log.append(t),
                                     "flush": lambda s: None})()

    def fail(why):
        sys.stderr.write("console interrupt: %s; the terminal showed:\n%s\n" % (why, "".join(log)))
        sh.terminate(force=True)
        shutil.rmtree(work, ignore_errors=True)
        sys.exit(1)

    def expect(text):
        try:
            sh.expect_exact(text)
        except (pexpect.TIMEOUT, pexpect.EOF) as e:
            fail("expected %r (%s)" % (text, type(e).__name__))

    expect("Select ")
    sh.sendline("2")
    expect("login: ")
    sh.sendline("user")
    expect("password: ")
    sh.sendline(PASSWORD)
    expect(PROMPT)
    sh.sendline("crontab add 7 7 * * * " + ENTRY)
    expect(PROMPT)

    before = services(sh.pid)
    if "crond" not in before.values():
        fail("no child service crond among %r" % sorted(before.values()))

    # What a Ctrl-C typed at this terminal does: SIGINT to its foreground process group.
    os.killpg(os.tcgetpgrp(sh.child_fd), signal.SIGINT)
    time.sleep(2)  # a killed service would be restarted by now, under a new pid

    after = services(sh.pid)
    if after != before:
        fail("the services changed: before %r, after %r" % (before, after))
    sh.sendline("crontab -l")
    expect(ENTRY)
    expect(PROMPT)
    sh.sendline("exit")
    expect("Select ")
    sh.sendline("4")
    expect("State saved. System halted.")
    sh.expect(pexpect.EOF)
    shutil.rmtree(work, ignore_errors=True)
    print("console interrupt: ok (%d services kept)" % len(before))


if __name__ == "__main__":
    main(sys.argv[1])
