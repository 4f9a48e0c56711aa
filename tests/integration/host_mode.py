"""Shared by the tests that run tarmun in host mode in a network namespace of their own,
driving its console with pexpect and its servers with curl from inside that namespace."""
import os
import shutil
import subprocess
import sys
import tempfile

import pexpect


def skip_unless_root_with(*tools):
    if os.geteuid() != 0 or any(shutil.which(t) is None for t in tools):
        print("skip: needs root, " + " and ".join(tools))
        sys.exit(77)


def spawn(binary, state, **env_extra):
    """tarmun with the state directory `state` and no ZELKO_ variable of this process's."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_STATE_DIR=state, TERM="dumb", NO_COLOR="1", HOME=state, **env_extra)
    argv = ["/usr/bin/unshare", "--net", "/bin/sh", "-c", 'ip link set lo up; exec "$0"', binary]
    return pexpect.spawn(argv[0], argv[1:], env=env, encoding="utf-8", timeout=90)


def curl(child, *args):
    """curl's output and, after a blank, the status code, from the namespace of `child`."""
    net = "--net=/proc/%d/ns/net" % child.pid
    return subprocess.run(["nsenter", net, "curl", "-sS", "-o", "-", "-w", " %{http_code}"]
                          + list(args), capture_output=True, text=True, timeout=30).stdout


def halt(child):
    """From the menu: shut down, and wait for the process to end."""
    child.send("4\r")
    child.expect("State saved. System halted.")
    child.expect(pexpect.EOF, timeout=60)


def run(prefix, body):
    """body(work) with a scratch directory of its own, removed afterwards; then "ok"."""
    work = tempfile.mkdtemp(prefix=prefix, dir="/var/tmp")
    try:
        body(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")
