#!/usr/bin/env python3
"""Two host instances of tarmun in a network namespace of the test's own, joined twice over
loopback: by the kernel bridge (one boots listening on port 9099, the other dials it and
prints the reply that came back through the first one's kernel), and by the file-tree sync
(the rsync command receives on one and sends from the other). Exits 77 (skip) without root
or the ip tool."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pexpect

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from terminal import host_session  # noqa: E402

PASSWORD = "two-instances-secret"


def skip(why):
    print("skip: " + why)
    sys.exit(77)


def instance(binary, ns, work, name, settings):
    wrapper = os.path.join(work, "in-" + name)
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec ip netns exec %s %s \"$@\"\n" % (ns, binary))
    os.chmod(wrapper, 0o755)
    return host_session("two instances (%s)" % name, wrapper, PASSWORD,
                        "two_instances.%s." % name, settings)


def shows(t, text, timeout=60):
    """Waits until the terminal has shown `text`, before or after what was read so far."""
    deadline = time.time() + timeout
    while text not in t.shown():
        if time.time() > deadline:
            t.fail("expected %r" % text)
        try:
            t.p.expect_exact(text, timeout=1)
        except pexpect.TIMEOUT:
            pass


def run(t, line, *want):
    t.sendline(line)
    for w in want:
        t.expect(w)
    t.expect("$ ")


def main(binary):
    if os.geteuid() != 0:
        skip("not root")
    if shutil.which("ip") is None:
        skip("ip missing")
    ns = "zelko-pair-" + str(os.getpid())
    work = tempfile.mkdtemp(prefix="two_instances.")
    try:
        try:
            subprocess.run(["ip", "netns", "add", ns], check=True, capture_output=True)
        except subprocess.CalledProcessError:
            skip("cannot make a network namespace")
        subprocess.run(["ip", "-n", ns, "link", "set", "lo", "up"], check=True)
        a = instance(binary, ns, work, "a", {"ZELKO_KBRIDGE": "listen"})
        shows(a, "kbridge: kernel waiting for a peer on :9099")
        b = instance(binary, ns, work, "b", {"ZELKO_KBRIDGE": "dial:127.0.0.1"})
        shows(b, "kbridge: REPLY from the remote kernel: pong:hello from a remote kernel")
        shows(a, "kbridge: received from peer: hello from a remote kernel -> replying")

        a.sendline("rsync -d 127.0.0.1:8731 /in")
        a.expect("rsync: receiving into /in, waiting for a peer on 127.0.0.1:8731 ...")
        run(b, "mkdir /out")
        run(b, "mkdir /out/sub")
        run(b, "write /out/a.txt first file")
        run(b, "write /out/sub/b.txt second file")
        run(b, "rsync /out 127.0.0.1:8731", "rsync: pushed to 127.0.0.1:8731 — 2 sent, 0 skipped")
        a.expect("rsync: received 2, skipped 0")
        a.expect("$ ")
        run(a, "cat /in/sub/b.txt", "second file")
        b.log_out_and_halt()
        a.log_out_and_halt()
        print("two instances: ok")
    finally:
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1])
