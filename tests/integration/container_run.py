#!/usr/bin/python3
"""A real container through "containerd" over the Linux runtime: a busybox tree in the store,
started with limits in its own namespaces over an overlay root, checked from outside with
/proc/<pid>/status, findmnt -N and nsenter, its logs read, then stopped and removed. Exits 77
(skip) without root, namespaces or overlay.

    container_run.py PEER          the container on the host's network
    container_run.py PEER net      a network of its own: the bridge, veth pairs, addresses and
                                   routes, all in a network namespace of this test's own
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


def skip(why):
    print("skip: " + why)
    sys.exit(77)


def fail(why, peer=None):
    print("FAIL: " + why)
    if peer is not None:
        peer.stdin.close()
    sys.exit(1)


class Peer:
    def __init__(self, path, env):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  env=env, text=True)

    def call(self, op, arg=None):
        line = str(op) if arg is None else "%d %s" % (op, json.dumps(arg))
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        reply = self.p.stdout.readline().rstrip("\n")
        kind, _, rest = reply.partition(" ")
        if kind == "ok":
            return json.loads(rest) if rest else None, None
        return None, rest

    def must(self, op, arg=None):
        data, err = self.call(op, arg)
        if err is not None:
            fail("operation %d %r: %s" % (op, arg, err))
        return data

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=30)


def until(what, fn, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        v = fn()
        if v:
            return v
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def main():
    peer_path = sys.argv[1]
    net = sys.argv[2:] == ["net"]
    if os.getuid() != 0:
        skip("not root")
    if net and os.environ.get("CONTAINER_RUN_INSIDE") != "1":
        # The bridge and the pairs are made in a network namespace of the test's own.
        if shutil.which("ip") is None:
            skip("ip missing")
        if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
            skip("no network namespaces")
        env = dict(os.environ, CONTAINER_RUN_INSIDE="1")
        os.execvpe("unshare", ["unshare", "-n", sys.executable] + sys.argv, env)
    for tool in ("findmnt", "nsenter", "unshare"):
        if shutil.which(tool) is None:
            skip(tool + " missing")
    if not os.path.exists("/bin/busybox"):
        skip("busybox-static missing")
    probe = subprocess.run(["unshare", "-m", "-p", "-f", "-u", "-i", "true"],
                           capture_output=True)
    if probe.returncode != 0:
        skip("no namespaces here")

    tmp = tempfile.mkdtemp(prefix="zelko-run-")
    try:
        if net:
            run_net(peer_path, tmp)
        else:
            run(peer_path, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("ok")


def busybox_store(tmp, applets):
    """A store holding the catalogue's busybox:latest as a pull leaves it."""
    store = os.path.join(tmp, "store")
    image = os.path.join(store, "images", "busybox", "latest")
    os.makedirs(os.path.join(image, "bin"))
    os.makedirs(os.path.join(image, "proc"))
    shutil.copy("/bin/busybox", os.path.join(image, "bin", "busybox"))
    for applet in applets:
        os.symlink("busybox", os.path.join(image, "bin", applet))
    return store


def sh(*argv):
    return subprocess.run(list(argv), capture_output=True, text=True).stdout


def run_net(peer_path, tmp):
    store = busybox_store(tmp, ("sh", "sleep", "ping", "ip", "cat"))
    env = dict(os.environ, ZELKO_CONTAINER_STORE=store, ZELKO_CONTAINER_NETNS="1")
    peer = Peer(peer_path, env)
    ids, pids = [], []
    for name in ("one", "two"):
        c = peer.must(911, {"name": name, "image": "busybox:latest", "args": ["sleep", "60"]})
        started = peer.must(912, c["id"])
        ids.append(c["id"])
        pids.append(started["pid"])
        text = peer.must(917, c["id"])
        if text.startswith("container net: "):
            fail("network set-up: %r" % text)
    bridge = sh("ip", "-d", "link", "show", "kivbr0")
    if "bridge" not in bridge or "UP" not in bridge.split(">")[0]:
        fail("kivbr0: %r" % bridge)
    if "inet 172.30.0.1/16" not in sh("ip", "-4", "addr", "show", "kivbr0"):
        fail("kivbr0 has no 172.30.0.1/16")
    for i, (cid, pid) in enumerate(zip(ids, pids)):
        host_end = sh("ip", "-d", "link", "show", "cvh" + cid[:6])
        if "master kivbr0" not in host_end:
            fail("host end of %s: %r" % (cid, host_end))
        addr = sh("nsenter", "--net", "-t", str(pid), "ip", "-4", "addr", "show", "eth0")
        if "inet 172.30.0.%d/16" % (i + 2) not in addr:
            fail("eth0 of container %d: %r" % (i, addr))
        route = sh("nsenter", "--net", "-t", str(pid), "ip", "route")
        if "default via 172.30.0.1 dev eth0" not in route:
            fail("route of container %d: %r" % (i, route))
        lo = sh("nsenter", "--net", "-t", str(pid), "ip", "link", "show", "lo")
        if "UP" not in lo.split(">")[0]:
            fail("lo of container %d is down: %r" % (i, lo))
    # The first reaches the bridge and the second container.
    out = peer.must(916, {"id": ids[0], "args": ["ping", "-c", "1", "-W", "5", "172.30.0.3"]})
    if "1 packets received" not in out["output"]:
        fail("ping between containers: %r" % out)
    # An address in use is never handed out again; one given back is.
    peer.must(913, ids[0])
    until("the first to stop", lambda: peer.must(915, ids[0])["state"] == "stopped")
    third = peer.must(911, {"name": "three", "image": "busybox:latest", "args": ["sleep", "60"]})
    pid3 = peer.must(912, third["id"])["pid"]
    addr = sh("nsenter", "--net", "-t", str(pid3), "ip", "-4", "addr", "show", "eth0")
    if "inet 172.30.0.4/16" not in addr:
        fail("eth0 of the third container: %r" % addr)
    for cid in (ids[1], third["id"]):
        peer.must(913, cid)
    peer.close()


def run(peer_path, tmp):
    store = busybox_store(tmp, ("sh", "echo", "cat", "ls", "sleep", "hostname", "grep", "touch",
                                "env"))
    image = os.path.join(store, "images", "busybox", "latest")
    # Overlay here at all?
    probe_dirs = [os.path.join(tmp, d) for d in ("l", "u", "w", "m")]
    for d in probe_dirs:
        os.makedirs(d)
    mounted = subprocess.run(
        ["unshare", "-m", "sh", "-c",
         "mount -t overlay overlay -o lowerdir=%s,upperdir=%s,workdir=%s %s" % tuple(probe_dirs)],
        capture_output=True)
    if mounted.returncode != 0:
        skip("no overlay mounts here")

    env = dict(os.environ, ZELKO_CONTAINER_STORE=store)
    peer = Peer(peer_path, env)
    script = ("echo hello from the box; echo to stderr >&2; ls /dev; hostname; "
              "touch /written; exec sleep 60")
    c = peer.must(911, {"name": "box", "image": "busybox:latest", "args": ["/bin/sh", "-c", script],
                        "env": {"PATH": "/bin", "FOO": "bar"},
                        "limits": {"max_mem_mb": 64, "max_pids": 32}})
    cid = c["id"]
    started = peer.must(912, cid)
    if started["state"] != "running" or started["runtime"] != "real":
        fail("start gave %r" % started)
    pid = started["pid"]

    logs = until("the container's output", lambda: (lambda t: t if "box\n" in t else None)(
        peer.must(917, cid)))
    for want in ("hello from the box\n", "to stderr\n", "null\n", "urandom\n", "box\n"):
        if want not in logs:
            fail("logs lack %r: %r" % (want, logs))

    # The command is process 1 of its namespace and the host sees it as `pid`.
    until("the command to replace the init",
          lambda: open("/proc/%d/cmdline" % pid).read().startswith("sleep\0"))
    status = open("/proc/%d/status" % pid).read()
    capbnd = [l.split()[1] for l in status.splitlines() if l.startswith("CapBnd:")][0]
    kept = sum(1 << n for n in (0, 1, 3, 4, 5, 6, 7, 8, 10, 13, 18, 29, 31))
    if int(capbnd, 16) != kept:
        fail("CapBnd %s, want %016x" % (capbnd, kept))
    nspid = [l.split()[1:] for l in status.splitlines() if l.startswith("NSpid:")][0]
    if nspid[-1] != "1":
        fail("NSpid %r: the command is not process 1 of its namespace" % nspid)
    root = subprocess.run(["findmnt", "-N", str(pid), "-n", "-o", "FSTYPE", "/"],
                          capture_output=True, text=True).stdout.split()
    if root[:1] != ["overlay"]:
        fail("the container's root is %r" % root)
    proc = subprocess.run(["findmnt", "-N", str(pid), "-n", "-o", "FSTYPE", "/proc"],
                          capture_output=True, text=True).stdout.split()
    if proc[:1] != ["proc"]:
        fail("the container's /proc is %r" % proc)
    # Nothing of the host's environment; the shell adds only its own SHLVL and PWD.
    environ = set(open("/proc/%d/environ" % pid).read().split("\0")) - {"", "SHLVL=1", "PWD=/"}
    if environ != {"PATH=/bin", "FOO=bar"}:
        fail("environment %r" % environ)
    fds = sorted(os.listdir("/proc/%d/fd" % pid))
    if fds != ["0", "1", "2"]:
        fail("descriptors %r" % fds)
    host = subprocess.run(["nsenter", "-t", str(pid), "-u", "hostname"],
                          capture_output=True, text=True).stdout.strip()
    if host != "box":
        fail("host name %r" % host)
    if open("/proc/self/mountinfo").read().count(os.path.join(store, "run")) != 0:
        fail("the overlay shows in the host's mount table")
    # The upper layer took the write; the image did not.
    if not os.path.exists(os.path.join(store, "run", cid, "upper", "written")):
        fail("the write is not in the upper layer")
    if os.path.exists(os.path.join(image, "written")):
        fail("the write reached the image")
    cgroup = open("/proc/%d/cgroup" % pid).read()
    cg = "/sys/fs/cgroup/zelko-" + cid
    if os.path.isdir(cg):
        if "0::/zelko-%s\n" % cid not in cgroup:
            fail("not in its cgroup: %r" % cgroup)
        if open(cg + "/memory.max").read().strip() != str(64 << 20):
            fail("memory.max")
        if open(cg + "/pids.max").read().strip() != "32":
            fail("pids.max")
    else:
        print("note: no cgroup v2 hierarchy at /sys/fs/cgroup; limits not checked here")

    # Exec: an enter process joins the container's namespaces and root.
    out = peer.must(916, {"id": cid, "args": ["ls", "/"]})["output"].split()
    for want in ("bin", "proc", "dev", "written"):
        if want not in out:
            fail("exec ls / gave %r" % out)
    if peer.must(916, {"id": "box", "cmd": "hostname"})["output"] != "box\n":
        fail("exec hostname")
    env_out = peer.must(916, {"id": cid, "args": ["env"]})["output"]
    if sorted(env_out.split()) != ["PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                   "TERM=xterm"]:
        fail("exec env gave %r" % env_out)
    if peer.must(916, {"id": cid, "args": ["cat"]})["output"] != "":
        fail("exec cat did not get end of file")
    inner = peer.must(916, {"id": cid, "args": ["sh", "-c", "echo $$; cat /proc/1/cmdline"]})["output"]
    first, _, cmdline = inner.partition("\n")
    if first == str(pid) or not cmdline.startswith("sleep"):
        fail("exec does not see the container's processes: %r" % inner)
    _, err = peer.call(916, {"id": cid, "args": ["sh", "-c", "echo out; exit 3"]})
    if err != "exec: exit status 3: out":
        fail("exec exit 3: %r" % err)
    _, err = peer.call(916, {"id": cid, "args": ["nosuchcmd"]})
    if err != ("exec: exit status 127: container-enter: nosuchcmd: command not found in container "
               "PATH (/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)"):
        fail("exec of a missing command: %r" % err)

    _, err = peer.call(914, cid)
    if err != "stop container first":
        fail("remove of a running container: %r" % err)
    stopped = peer.must(913, cid)
    after = until("the stop", lambda: (lambda r: r if r["state"] == "stopped" else None)(
        peer.must(915, cid)))
    if after["exit_code"] != -1:
        fail("a stopped container's exit code is %r" % after["exit_code"])
    if os.path.isdir(cg):
        fail("the cgroup stayed after the end")
    peer.must(914, cid)
    if os.path.exists(os.path.join(store, "run", cid)):
        fail("the run directory stayed")

    # A command that is nowhere: exit 1 and one line in the log.
    bad = peer.must(911, {"image": "busybox:latest", "args": ["nosuchcmd"], "env": {"PATH": "/bin"}})
    peer.must(912, bad["id"])
    done = until("the failed init", lambda: (lambda r: r if r["state"] == "stopped" else None)(
        peer.must(915, bad["id"])))
    if done["exit_code"] != 1:
        fail("exit code %r" % done["exit_code"])
    text = peer.must(917, bad["id"])
    if text != "container-init: nosuchcmd: command not found in container PATH (/bin)\n":
        fail("init log %r" % text)
    # The command gets exactly the container's environment.
    envc = peer.must(911, {"image": "busybox:latest", "args": ["env"],
                           "env": {"PATH": "/bin", "FOO": "bar"}})
    peer.must(912, envc["id"])
    until("env to end", lambda: peer.must(915, envc["id"])["state"] == "stopped")
    if peer.must(917, envc["id"]) != "FOO=bar\nPATH=/bin\n":
        fail("the environment of a container: %r" % peer.must(917, envc["id"]))
    # An image that was never pulled.
    other = peer.must(911, {"image": "alpine:latest"})
    _, err = peer.call(912, other["id"])
    want = "start: no rootfs for alpine:latest at %s/images/alpine/latest — extract an image " \
           "rootfs there first" % store
    if err != want:
        fail("start without an image: %r" % err)
    peer.close()


if __name__ == "__main__":
    main()
