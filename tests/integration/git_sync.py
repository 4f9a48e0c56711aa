#!/usr/bin/env python3
"""Two host instances of tarmun, each in a network namespace of the test's own joined by a
veth pair, move a repository with the shell's git command over TCP: one serves on port 9418,
the other clones, pushes, pulls and is refused a push that would move the branch back.
Exits 77 (skip) without root or the ip tool."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from terminal import host_session  # noqa: E402

PASSWORD = "git-sync-test-secret"
SERVER = "10.78.0.1"


def skip(why):
    print("skip: " + why)
    sys.exit(77)


def ip(*args):
    subprocess.run(["ip"] + list(args), check=True, capture_output=True)


class Session:
    """A logged-in shell of one instance in namespace `ns`, started through a wrapper that
    enters the namespace."""

    def __init__(self, binary, ns, work, name):
        wrapper = os.path.join(work, "in-" + ns)
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec ip netns exec %s %s \"$@\"\n" % (ns, binary))
        os.chmod(wrapper, 0o755)
        self.t = host_session("git sync (%s)" % name, wrapper, PASSWORD, "git_sync.%s." % name)

    def run(self, line, *want):
        """Runs `line` and waits for each text of `want` in turn, then the next prompt."""
        self.t.sendline(line)
        for w in want:
            self.t.expect(w)
        self.t.expect("$ ")

    def halt(self):
        self.t.log_out_and_halt()


def main(binary):
    if os.geteuid() != 0:
        skip("not root")
    if shutil.which("ip") is None:
        skip("ip missing")
    tag = str(os.getpid())
    nsA, nsB = "zelko-gits-" + tag, "zelko-gitc-" + tag
    work = tempfile.mkdtemp(prefix="git_sync.")
    try:
        try:
            ip("netns", "add", nsA)
            ip("netns", "add", nsB)
        except subprocess.CalledProcessError:
            skip("cannot make a network namespace")
        for ns in (nsA, nsB):
            ip("-n", ns, "link", "set", "lo", "up")
        ip("-n", nsA, "link", "add", "veth0", "type", "veth", "peer", "name", "veth1",
           "netns", nsB)
        ip("-n", nsA, "addr", "add", SERVER + "/24", "dev", "veth0")
        ip("-n", nsB, "addr", "add", "10.78.0.2/24", "dev", "veth1")
        ip("-n", nsA, "link", "set", "veth0", "up")
        ip("-n", nsB, "link", "set", "veth1", "up")
        a = Session(binary, nsA, work, "server")
        a.run("mkdir /r")
        a.run("cd /r")
        a.run("git init", "Initialized empty git repository in /r/.git")
        a.run("write f.txt hello")
        a.run("git add f.txt")
        a.run("git commit -m one", "] one")
        a.t.sendline("git serve")
        a.t.expect("git: serving /r on :9418 (Ctrl-C to stop)")

        b = Session(binary, nsB, work, "client")
        at = SERVER + " 9418"
        b.run("mkdir /w")
        b.run("cd /w")
        b.run("git clone %s c" % at, "cloned into c (branch main)")
        b.run("git clone %s e" % at, "cloned into e (branch main)")
        b.run("git clone %s c" % at, "git: c is already a repository")
        b.run("cat /w/c/f.txt", "hello")
        b.run("cd /w/c")
        b.run("write g.txt world")
        b.run("git add g.txt")
        b.run("git commit -m two", "] two")
        b.run("git push " + at, "updated main → ")
        b.run("git clone %s /w/d" % at, "cloned into /w/d (branch main)")
        b.run("cat /w/d/g.txt", "world")

        # e still stands at "one": its own commit does not descend from "two".
        b.run("cd /w/e")
        b.run("write h.txt mine")
        b.run("git add h.txt")
        b.run("git commit -m three", "] three")
        b.run("git push " + at, "git: push refused: ", "does not descend from the head")
        b.run("git pull " + at, "merged remote → [")
        b.run("git push " + at, "updated main → ")
        b.run("cd /w/d")
        b.run("git pull " + at, "fast-forward → ")
        b.run("cat /w/d/h.txt", "mine")
        # Newest first; commits of one second keep the walk's order (first parent first), so
        # only the first two lines have a fixed order.
        b.run("git log", "merge remote", "three")
        b.halt()

        # Ctrl-C ends the serving; the server's own log has the merge that was pushed.
        a.t.p.sendintr()
        a.t.expect("$ ")
        a.run("git log", "merge remote", "three")
        # A push moves the branch only: the server's index still holds its own commit's tree.
        a.run("git status", "g.txt", "staged", "h.txt", "staged")
        a.halt()
        print("git sync: ok")
    finally:
        for ns in (nsA, nsB):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1])
