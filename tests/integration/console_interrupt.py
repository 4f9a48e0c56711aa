#!/usr/bin/env python3
"""An interrupt at the console reaches only the console's foreground process group: the
child services of tarmun (host mode, on a pseudo-terminal) run in sessions of their own, so
after SIGINT to the terminal's foreground group every service is still the same process and
a crontab entry added just before is still there."""
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from terminal import Terminal  # noqa: E402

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
    # TMPDIR: service sockets of our own, apart from other instances running meanwhile.
    env.update(ZELKO_STATE_DIR=work, HOME=work, TMPDIR=work, TERM="dumb", NO_COLOR="1",
               ZELKO_USER_PASSWORD=PASSWORD)
    t = Terminal("console interrupt", [binary], env, workdir=work)

    t.expect("Select ")
    t.sendline("2")
    t.expect("login: ")
    t.sendline("user")
    t.expect("password: ")
    t.sendline(PASSWORD)
    t.expect(PROMPT)
    t.sendline("crontab add 7 7 * * * " + ENTRY)
    t.expect(PROMPT)

    before = services(t.p.pid)
    if "crond" not in before.values():
        t.fail("no child service crond among %r" % sorted(before.values()))

    # What a Ctrl-C typed at this terminal does: SIGINT to its foreground process group.
    os.killpg(os.tcgetpgrp(t.p.child_fd), signal.SIGINT)
    time.sleep(2)  # a killed service would be restarted by now, under a new pid

    after = services(t.p.pid)
    if after != before:
        t.fail("the services changed: before %r, after %r" % (before, after))
    t.sendline("crontab -l")
    t.expect(ENTRY)
    t.expect(PROMPT)
    t.sendline("exit")
    t.expect("Select ")
    t.sendline("4")
    t.expect("State saved. System halted.")
    t.ends()
    t.close()
    print("console interrupt: ok (%d services kept)" % len(before))


if __name__ == "__main__":
    main(sys.argv[1])
