#!/usr/bin/env python3
"""An interrupt at the console reaches only the console's foreground process group: the
child services of tarmun (host mode, on a pseudo-terminal) run in sessions of their own, so
after SIGINT to the terminal's foreground group every service is still the same process and
a crontab entry added just before is still there."""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from terminal import PROMPT, host_session  # noqa: E402

PASSWORD = "interrupt-test-secret"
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
    t = host_session("console interrupt", binary, PASSWORD, "console_interrupt.")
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
    t.log_out_and_halt()
    print("console interrupt: ok (%d services kept)" % len(before))


if __name__ == "__main__":
    main(sys.argv[1])
