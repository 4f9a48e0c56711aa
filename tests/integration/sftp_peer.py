#!/usr/bin/python3
"""The SFTP subsystem against OpenSSH's own client and server.

One `sftp -b` batch runs through `sftp -D` against our driver and against OpenSSH's
sftp-server, each over an identical home directory; the listings, downloads, error lines and
the trees left behind must agree. A second batch, ours only, tries to leave the home through
"..", absolute paths and symbolic links, and must find nothing outside.

    sftp_peer.py <sftp_driver>
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

SFTP = "/usr/bin/sftp"
SERVER = "/usr/lib/openssh/sftp-server"
OLD = 1583413200  # 2020-03-05 13:00 UTC: old enough that every long name shows the year

COMMON = """\
pwd
ls
ls -l
ls -l docs
ls -ln
ls -ln docs
cd docs
pwd
ls -1
get notes.txt
get big.bin
cd ..
put up.bin up.bin
get up.bin up-back.bin
put small.txt docs/sub/small.txt
mkdir newdir
ls -1
rename a.txt newdir/moved.txt
ls -1 newdir
chmod 600 docs/notes.txt
ln -s newdir/moved.txt newlink
-get nope.txt
-rm nope.txt
-mkdir docs/notes.txt
-cd nope
-ls nope
-rename nope.txt x
-rmdir docs
rm docs/sub/small.txt
rmdir docs/sub
ls -1 docs
"""

HOSTILE = """\
-get ../../../outside/secret s1
-get /../../../outside/secret s2
-get /home/user/../../../outside/secret s3
-get esc/secret s4
-get abs/secret s5
-get deep s6
-ls esc
-ls abs
-put small.txt esc/planted
-put small.txt abs/planted
-rm esc/secret
-chmod 777 abs/secret
-chmod 777 deep
-ln -s x esc/l
-rename a.txt esc/stolen
-rename esc/secret stolen
-mkdir esc/d
-rmdir esc
cd ../../..
pwd
ls -1
cd /home/user
pwd
ls -1
"""


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def make_home(home, seed):
    os.makedirs(home + "/docs/sub")
    with open(home + "/a.txt", "w") as f:
        f.write("hello\n")
    with open(home + "/docs/notes.txt", "w") as f:
        f.write("notes\n" * 100)
    with open(home + "/docs/.hidden", "w") as f:
        f.write("h")
    with open(home + "/docs/big.bin", "wb") as f:
        f.write(seed)
    with open(home + "/private.txt", "w") as f:
        f.write("p")
    os.chmod(home + "/private.txt", 0o600)
    os.symlink("a.txt", home + "/link.txt")
    for root, dirs, files in os.walk(home, topdown=False):
        for name in files + dirs:
            os.utime(os.path.join(root, name), (OLD, OLD), follow_symlinks=False)
    os.utime(home, (OLD, OLD))


def make_local(local, seed):
    os.makedirs(local)
    with open(local + "/up.bin", "wb") as f:
        f.write(seed * 3)
    with open(local + "/small.txt", "w") as f:
        f.write("small\n")


def run_batch(server, batch, local, work):
    path = os.path.join(work, "batch-%d" % abs(hash(server)))
    with open(path, "w") as f:
        f.write(batch)
    env = dict(os.environ, TZ="UTC", LC_ALL="C")
    p = subprocess.run([SFTP, "-b", path, "-D", server], cwd=local, env=env,
                       capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def normalize(text, home):
    """The server's own path becomes the account's "/"; long names lose what differs by
    design (link counts, owners, the type letter of a link, column padding) and the directory that
    the client puts before a name when it builds the line itself."""
    text = text.replace(home + "/", "/").replace(home, "/")
    out = []
    for line in text.splitlines():
        fields = line.split()
        if len(fields) >= 9 and re.fullmatch(r"[-dlLpsDc][-rwxsStT]{9}", fields[0]):
            fields[0] = fields[0].replace("L", "l", 1)
            fields[1:4] = ["N", "owner", "group"]  # ours sends no owner or group
            fields[-1] = fields[-1].rsplit("/", 1)[-1]
            line = " ".join(fields)
        out.append(line)
    return out


def tree(root):
    """Every entry below `root`: type, permissions, content digest or link target."""
    entries = {}
    for dirpath, dirs, files in os.walk(root):
        for name in sorted(dirs + files):
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if os.path.islink(path):
                entries[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                entries[rel] = ("dir", oct(st.st_mode & 0o777))
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                entries[rel] = ("file", oct(st.st_mode & 0o777), digest)
    return entries


def compare(what, ours, theirs):
    if ours != theirs:
        import difflib
        diff = "\n".join(difflib.unified_diff(theirs, ours, "sftp-server", "ours", lineterm=""))
        fail("%s differ:\n%s" % (what, diff))


def main():
    if len(sys.argv) != 2:
        fail("usage: sftp_peer.py <sftp_driver>")
    driver = os.path.abspath(sys.argv[1])
    for tool in (SFTP, SERVER):
        if not os.access(tool, os.X_OK):
            print("skip: %s is not installed" % tool)
            sys.exit(77)
    work = tempfile.mkdtemp(prefix="sftp-peer-")
    try:
        os.umask(0o022)
        seed = os.urandom(1 << 20)
        ours, theirs = work + "/ours/home/user", work + "/theirs/home/user"
        make_home(ours, seed)
        make_home(theirs, seed)
        make_local(work + "/ours-local", seed)
        make_local(work + "/theirs-local", seed)

        # 1. The same batch against both servers.
        o = run_batch("%s %s user" % (driver, ours), COMMON, work + "/ours-local", work)
        t = run_batch("%s -d %s" % (SERVER, theirs), COMMON, work + "/theirs-local", work)
        if t[0] != 0:
            fail("sftp-server's batch failed (%d):\n%s%s" % (t[0], t[1], t[2]))
        compare("exit statuses", [str(o[0])], [str(t[0])])
        compare("outputs", normalize(o[1], "/"), normalize(t[1], theirs))
        compare("error lines", normalize(o[2], "/"), normalize(t[2], theirs))
        compare("homes", sorted(tree(ours).items()), sorted(tree(theirs).items()))
        compare("downloads", sorted(tree(work + "/ours-local").items()),
                sorted(tree(work + "/theirs-local").items()))
        if "Permission denied" in o[2] or len(o[2].splitlines()) < 6:
            fail("the error lines are not the expected ones:\n" + o[2])

        # 2. Ours only: nothing outside the home is reached.
        outside = work + "/ours/outside"
        os.makedirs(outside)
        with open(outside + "/secret", "w") as f:
            f.write("secret")
        os.chmod(outside + "/secret", 0o600)
        os.symlink("../../outside", ours + "/esc")
        os.symlink(outside, ours + "/abs")
        os.symlink("../../outside/secret", ours + "/deep")
        before = tree(work + "/ours/outside")
        code, out, err = run_batch("%s %s user" % (driver, ours), HOSTILE, work + "/ours-local", work)
        if code != 0:
            fail("the hostile batch stopped (%d):\n%s%s" % (code, out, err))
        for name in ("s1", "s2", "s3", "s4", "s5", "s6", "secret"):
            if os.path.exists(work + "/ours-local/" + name):
                fail("a file from outside the home was downloaded as " + name)
        if tree(work + "/ours/outside") != before:
            fail("the directory outside the home changed")
        if not os.path.exists(ours + "/a.txt") and not os.path.exists(ours + "/newdir/moved.txt"):
            fail("the home lost a file")
        listings = out.split("sftp> ls -1\n")
        if len(listings) != 3 or listings[1].split("sftp>")[0] != listings[2]:
            fail('"/" and /home/user do not list the same:\n' + out)
        if "Remote working directory: /\n" not in out:
            fail("cd ../../.. did not stop at the home:\n" + out)
        if err.count("Permission denied") < 8:
            fail("links that lead out were not refused:\n" + err)
        print("ok: sftp batch agrees with sftp-server; hostile paths stay in the home")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
