#!/usr/bin/env python3
"""A container under QEMU, where the machine's root is the initramfs: pulled from a registry on
the host, run, entered, stopped and removed at the console.

The host runs Debian's docker-registry on its loopback with a token endpoint beside it (as the
integration test of the pull does), and skopeo pushes a small image built from busybox-static.
The guest reaches both through the emulator's guestfwd on its restrict=on user network, so
nothing leaves the machine; their addresses reach the guest's environment from the kernel
command line. The overlay module is packed into the initramfs with a modules.load naming it.

In the guest the owner pulls the image and runs a container whose command prints its host
name, its root and its mount table. The kernel refuses pivot_root where the root is the
initramfs, so the root the container sees got there by the move of its overlay onto "/" and a
chroot: it must hold the image and nothing of the guest's. The container's control group under
the cgroup v2 hierarchy that the early phase mounts holds its limits and its process while it
runs, and is gone when it has stopped. `docker exec` sees the command as process 1.

Usage: qemu_container.py path/to/tarmun. Skips, with success, where QEMU, the kernel, its
overlay module, docker-registry, skopeo or busybox-static are missing. One boot."""
import glob
import lzma
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

import pexpect

import qemu_boot as qb
import qemu_ota

REGISTRY = "10.0.2.100"
TOKENS = "10.0.2.101"
IMAGE = "busybox"
NAME = "boxy"
# The container's command: what it prints proves where it runs; then it stays for the exec.
SCRIPT = ("hostname; echo root-begin; ls -a /; echo root-end; cat /proc/self/mountinfo; "
          "echo mounts-end; exec sleep 600")
APPLETS = ("sh", "ls", "cat", "echo", "hostname", "sleep", "ps")
DEFAULT_MEMORY = str(512 << 20)  # the manager's default limit of 512 MiB


def missing_prerequisite(release):
    why = qb.missing_prerequisite()
    if why:
        return why
    for tool in ("docker-registry", "skopeo"):
        if shutil.which(tool) is None:
            return tool + " is not installed"
    if not os.path.exists("/bin/busybox"):
        return "busybox-static is not installed"
    if not overlay_module(release):
        return "the kernel has no overlay module"
    return None


def overlay_module(release):
    found = glob.glob("/lib/modules/%s/kernel/fs/overlayfs/overlay.ko*" % release)
    return found[0] if found else None


def extra_root(work, release):
    """The overlay module (it needs no other) and the modules.load that names it."""
    root = os.path.join(work, "extra")
    base = os.path.join(root, "lib", "modules", release)
    os.makedirs(os.path.join(base, "kernel", "fs", "overlayfs"))
    src = overlay_module(release)
    dst = os.path.join(base, "kernel", "fs", "overlayfs", "overlay.ko")
    if src.endswith(".xz"):
        with lzma.open(src) as f, open(dst, "wb") as g:
            g.write(f.read())
    else:
        shutil.copy(src, dst)
    with open(os.path.join(base, "modules.load"), "w") as f:
        f.write("# the container runtime's root file systems\nfs/overlayfs/overlay.ko\n")
    return root


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(url, what):
    for _ in range(100):
        try:
            urllib.request.urlopen(url, timeout=2)
            return
        except OSError:
            time.sleep(0.1)
    sys.exit("qemu container e2e: %s did not come up" % what)


def start_peers(work):
    """The registry and the token server on loopback; their ports and processes."""
    reg_port, tok_port = free_port(), free_port()
    config = os.path.join(work, "registry.yml")
    with open(config, "w") as f:
        f.write("version: 0.1\nlog:\n  level: warn\nstorage:\n  filesystem:\n"
                "    rootdirectory: %s\nhttp:\n  addr: 127.0.0.1:%d\n"
                % (os.path.join(work, "registry"), reg_port))
    tokens = os.path.join(work, "tokens")
    os.makedirs(tokens)
    with open(os.path.join(tokens, "token"), "w") as f:
        f.write('{"token":"anonymous-qemu-token"}\n')
    log = open(os.path.join(work, "peers.log"), "w")
    procs = [subprocess.Popen(["docker-registry", "serve", config], stdout=log, stderr=log),
             subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                               "--directory", tokens, str(tok_port)], stdout=log, stderr=log)]
    wait_for("http://127.0.0.1:%d/v2/" % reg_port, "the registry")
    wait_for("http://127.0.0.1:%d/token" % tok_port, "the token server")
    return reg_port, tok_port, procs


def push_image(work, reg_port):
    """busybox with its applets as links, and the /proc the container's init mounts on."""
    tree = os.path.join(work, "layer")
    for d in ("bin", "proc", "etc"):
        os.makedirs(os.path.join(tree, d))
    shutil.copy("/bin/busybox", os.path.join(tree, "bin", "busybox"))
    for applet in APPLETS:
        os.symlink("busybox", os.path.join(tree, "bin", applet))
    with open(os.path.join(tree, "etc", "motd"), "w") as f:
        f.write("from the image\n")
    layer = os.path.join(work, "layer.tar.gz")
    try:
        subprocess.run(["tar", "-C", tree, "-czf", layer, "."], check=True)
        subprocess.run(["skopeo", "copy", "--quiet", "--dest-tls-verify=false", "tarball:" + layer,
                        "docker://127.0.0.1:%d/library/%s:latest" % (reg_port, IMAGE)],
                       check=True, capture_output=True, text=True, timeout=qb.STEP_TIMEOUT)
    except subprocess.CalledProcessError as e:
        sys.exit("qemu container e2e: %s failed: %s" % (e.cmd[0], e.stderr or e))
    except subprocess.TimeoutExpired as e:
        sys.exit("qemu container e2e: %s" % e)


def boot(binary, kernel, work, extra, reg_port, tok_port):
    relay = os.path.join(work, "relay.py")
    with open(relay, "w") as f:
        f.write(qemu_ota.RELAY)
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_QEMU_KERNEL=kernel, ZELKO_QEMU_UUID_FILE=os.path.join(work, "uuid"),
               ZELKO_QEMU_EXTRA=extra,
               ZELKO_QEMU_NIC=",guestfwd=tcp:%s:80-cmd:python3 %s %d,guestfwd=tcp:%s:80-cmd:python3 %s %d"
               % (REGISTRY, relay, reg_port, TOKENS, relay, tok_port))
    # Words of the form key=value that the kernel does not know reach init's environment.
    return qb.Console(["/bin/sh", qb.QEMU_SH, binary, "NO_COLOR=1",
                       "ZELKO_REGISTRY_URL=http://" + REGISTRY,
                       "ZELKO_REGISTRY_TOKEN_URL=http://%s/token" % TOKENS,
                       "ZELKO_REGISTRY_SERVICE=qemu.registry"], env)


def command_text(c, line):
    """The command's output: what comes after the echo of the line, up to the next prompt."""
    c.send(line)
    c.expect(line)
    text = c.expect("$ ").replace("\r", "")
    return text[:text.rfind("\n") + 1]  # without the prompt's user and folder


def poll(c, line, done, what, tries=60):
    """The output of the line once done(output) holds, asked once a second."""
    for _ in range(tries):
        text = command_text(c, line)
        if done(text):
            return text
        time.sleep(1)
    c.fail("no %s: %s gave %r" % (what, line, text))


def between(text, begin, end):
    return text.split(begin + "\n", 1)[1].split(end + "\n", 1)[0] if begin + "\n" in text else ""


def check_own_root(c, logs):
    # The host name is the container's name.
    if not re.search(r"(^|\n)%s\n" % NAME, logs):
        c.fail("the container's host name is not %s: %r" % (NAME, logs))
    # Its root is the image's tree with the /dev the init made, nothing of the guest's.
    root = set(between(logs, "root-begin", "root-end").split())
    for want in ("bin", "etc", "proc", "dev"):
        if want not in root:
            c.fail("the container's root lacks %s: %r" % (want, sorted(root)))
    for guest in ("init", "zelko-data", "sys", "tmp", "lib"):
        if guest in root:
            c.fail("the guest's /%s shows in the container's root: %r" % (guest, sorted(root)))
    # Its mount table: the overlay on "/" with its own /proc and /dev beneath, and not one mount
    # of the guest's, which stay under the moved root in the container's namespace.
    mounts = [l.split() for l in between(logs, "root-end", "mounts-end").splitlines()
              if " - " in l]
    points = {m[4]: m[m.index("-") + 1] for m in mounts}
    if points.get("/") != "overlay":
        c.fail("the container's root is not its overlay: %r" % mounts)
    if points.get("/proc") != "proc" or points.get("/dev") != "tmpfs":
        c.fail("the container lacks its own /proc or /dev: %r" % mounts)
    outside = [p for p in points if p in ("/sys", "/tmp", "/zelko-data") or p.startswith("/sys/")]
    if outside:
        c.fail("guest mounts show in the container: %r" % outside)


def wait_in_log(c, pattern, what):
    """Waits for a line that may have come at any point since the boot."""
    while not pattern.search("".join(c.log)):
        if time.monotonic() > c.deadline:
            c.fail("no sign of " + what)
        try:
            c.p.expect(pexpect.TIMEOUT, timeout=1)
        except pexpect.EOF:
            c.fail("QEMU ended before " + what)


def guest_root_is_initramfs(c):
    # pivot_root refuses a root that is the initramfs: a container that runs got its root by
    # the move and chroot.
    mounts = command_text(c, "linux cat /proc/self/mounts")
    if not re.search(r"(^|\n)(rootfs|none) / (rootfs|tmpfs|ramfs) ", mounts):
        c.fail("the guest's root is not the initramfs: %r" % mounts)


def scenario(c):
    c.expect("[zelko] userspace starting")
    c.expect("Device setup required")
    qb.answer_setup(c, qb.PASSWORD)
    c.expect('Owner "%s" created' % qb.OWNER)
    c.expect("Select ")
    qb.login(c)
    qb.network_summary(c)
    # A fast boot moves "containerd" into a child of its own a few seconds in, and the moved
    # service starts afresh: the containers are made once it is there.
    wait_in_log(c, re.compile(r"Service isolated: containerd "), "containerd's isolation")
    guest_root_is_initramfs(c)

    qb.command(c, "docker pull " + IMAGE, "pulled: " + IMAGE)
    images = command_text(c, "docker images")
    if not re.search(r"\n%s\s+latest\s" % IMAGE, images):
        c.fail("docker images: %r" % images)
    # The line is long: the console may wrap its echo, so only the id that follows is read.
    c.send("docker run --name %s %s /bin/sh -c '%s'" % (NAME, IMAGE, SCRIPT))
    cid = c.expect_re(r"\n([0-9a-f]{12})\r*\n").group(1)
    c.expect("$ ")

    logs = poll(c, "docker logs " + cid, lambda t: "mounts-end\n" in t, "the container's output")
    check_own_root(c, logs)

    ps = command_text(c, "docker ps")
    if not re.search(r"\n%s %s\s+%s\s+running " % (cid, NAME, IMAGE), ps):
        c.fail("docker ps: %r" % ps)
    # Entered, the container's process 1 is its command.
    poll(c, "docker exec %s ps" % cid, lambda t: re.search(r"\n\s*1\s+\S+\s+sleep 600\n", "\n" + t),
         "the command as process 1 in docker exec ps")
    if NAME + "\n" not in command_text(c, "docker exec %s hostname" % cid):
        c.fail("docker exec hostname")
    if "from the image" not in command_text(c, "docker exec %s cat /etc/motd" % cid):
        c.fail("docker exec cat /etc/motd")

    # Its control group holds the limits and the container's process.
    group = "/sys/fs/cgroup/zelko-" + cid
    memory = command_text(c, "linux cat %s/memory.max" % group).split()
    if memory != [DEFAULT_MEMORY]:
        c.fail("memory.max holds %r, want %s" % (memory, DEFAULT_MEMORY))
    # No pid limit is asked for by default: the kernel's own value stays.
    pids = command_text(c, "linux cat %s/pids.max" % group).split()
    if pids != ["max"]:
        c.fail("pids.max holds %r" % pids)
    inspect = command_text(c, "docker inspect " + cid)
    pid = re.search(r'"pid": (\d+)', inspect)
    procs = command_text(c, "linux cat %s/cgroup.procs" % group).split()
    if not pid or pid.group(1) not in procs:
        c.fail("the container's process %s is not in its group: %r" % (pid and pid.group(1), procs))

    qb.command(c, "docker stop " + cid, cid)
    inspect = poll(c, "docker inspect " + cid, lambda t: '"state": "stopped"' in t,
                   "the container's end")
    if '"exit_code": -1' not in inspect:
        c.fail("a stopped container's exit code: %r" % inspect)
    if "zelko-" + cid in command_text(c, "linux ls /sys/fs/cgroup"):
        c.fail("the control group outlived the container")
    qb.command(c, "docker rm " + cid, cid)
    if cid in command_text(c, "docker ps -a"):
        c.fail("the removed container is still listed")
    c.send("exit")
    qb.power_off(c)


def main(binary):
    kernel = sorted(glob.glob("/boot/vmlinuz-*"))[-1] if glob.glob("/boot/vmlinuz-*") else ""
    release = kernel.rsplit("/vmlinuz-", 1)[-1]
    why = missing_prerequisite(release)
    if why:
        print("qemu container e2e: skipped: " + why)
        return
    if not os.access(binary, os.X_OK):
        sys.exit("qemu container e2e: no program at " + binary)
    with tempfile.TemporaryDirectory(prefix="zelko-qemu-container-") as work:
        reg_port, tok_port, procs = start_peers(work)
        try:
            push_image(work, reg_port)
            c = boot(binary, kernel, work, extra_root(work, release), reg_port, tok_port)
            try:
                scenario(c)
            finally:
                c.kill()
        finally:
            for p in procs:
                p.terminate()
                p.wait(timeout=10)
    print("qemu container e2e: ok")


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    main(sys.argv[1])
