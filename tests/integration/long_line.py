#!/usr/bin/env python3
"""A line over 64 KiB pasted at the console of tarmun in host mode, on a pseudo-terminal: the
line is dropped with a message and the shell reads on, where the same line from a pipe ends
the input (state_dir_boot.py). What the terminal shows of the line stops near the limit."""
import os
import re
import sys
import time

import pexpect

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from terminal import PROMPT, host_session  # noqa: E402

PASSWORD = "long-line-secret"
DROPPED = "input: a line is longer than 65536 bytes: it is dropped"


def drain(t, until=None, seconds=0.02):
    """Takes in what the terminal shows, so that its echo never fills the pseudo-terminal;
    with `until`, for up to ten seconds until the terminal has shown it."""
    deadline = time.monotonic() + (10 if until else 0)
    while True:
        try:
            t.p.read_nonblocking(1 << 20, timeout=seconds)
        except pexpect.TIMEOUT:
            pass
        except pexpect.EOF:
            t.fail("the program ended")
        if until is None or until in t.shown():
            return
        if time.monotonic() > deadline:
            t.fail("expected %r" % until)


def main(binary):
    t = host_session("long line", binary, PASSWORD, "long_line.")
    line = "echo " + "x" * 70000 + "\n"
    # Pasted a piece at a time, as a terminal delivers it.
    for at in range(0, len(line), 1000):
        t.p.send(line[at:at + 1000])
        drain(t)
    drain(t, until=DROPPED)
    # Shown up to one byte past the limit, "echo " included; the rest of it never.
    longest = max(len(run) for run in re.findall("x+", t.shown()))
    if longest != 65537 - len("echo "):
        t.fail("the terminal showed %d bytes of the line's x" % longest)
    t.sendline("echo still-here")
    t.expect("still-here")
    t.expect(PROMPT)
    t.log_out_and_halt()
    print("long line: ok")


if __name__ == "__main__":
    main(sys.argv[1])
