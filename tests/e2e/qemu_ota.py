#!/usr/bin/env python3
"""A signed update applied under QEMU, booted, and rolled back.

The guest's disk has the install layout with its EFI system partition formatted FAT32 and
holding the boot files (the initramfs that scripts/qemu.sh packs, the kernel, a loader). The
host serves an update (that initramfs with one more file) signed with a key openssl made,
over the emulator's guestfwd on a user network with restrict=on, so nothing leaves the
machine. In the guest the owner pins the key, applies the update and reboots; the emulator is
started again with the initramfs read back from the partition, which must be the update's;
there `ota status` shows the update booted, `ota rollback` puts the old one back, and the
partition holds the old initramfs again.

Usage: qemu_ota.py path/to/tarmun [path/to/make_data_disk]. Skips, with success, where QEMU,
a kernel image or the FAT tools are missing."""
import base64
import functools
import glob
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

import qemu_boot
from qemu_boot import OWNER, PASSWORD, Console, answer_setup, command, login

GUEST_SERVER = "10.0.2.100"
RELAY = """import os, socket, sys, threading
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
def up():
    while True:
        b = os.read(0, 65536)
        if not b:
            s.shutdown(socket.SHUT_WR)
            return
        s.sendall(b)
threading.Thread(target=up, daemon=True).start()
while True:
    b = s.recv(65536)
    if not b:
        break
    os.write(1, b)
"""


def run(*argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, **kw)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def esp_offset(image):
    out = run("sgdisk", "-i", "1", image, text=True).stdout
    first = int(out.split("First sector: ")[1].split()[0])
    last = int(out.split("Last sector: ")[1].split()[0])
    return first * 512, (last - first + 1)


def mtools(image, offset, *args):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    return run(args[0], "-i", "%s@@%d" % (image, offset), *args[1:], env=env)


def read_initramfs(image, offset, dest):
    mtools(image, offset, "mcopy", "-n", "::/boot/initramfs.gz", dest)
    with open(dest, "rb") as f:
        return f.read()


def publish(www, work, data):
    key = os.path.join(work, "update.pem")
    run("openssl", "genpkey", "-algorithm", "ed25519", "-out", key)
    pub = run("openssl", "pkey", "-in", key, "-pubout", "-outform", "DER").stdout[-32:].hex()
    rel = os.path.join(www, "rel", "boot")
    os.makedirs(rel)
    with open(os.path.join(rel, "initramfs.gz"), "wb") as f:
        f.write(data)
    manifest = {"version": "9.9-qemu", "channel": "quillmere", "released": "2026-12-20T08:00:00Z",
                "artifacts": [{"path": "boot/initramfs.gz", "hash": hashlib.sha256(data).hexdigest(),
                               "size": len(data)}]}
    msg = os.path.join(work, "msg")
    with open(msg, "wb") as f:
        f.write(json.dumps(manifest, separators=(",", ":")).encode())
    sig = run("openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", msg).stdout
    with open(os.path.join(www, "rel", "manifest.json"), "w") as f:
        json.dump({"manifest": manifest, "signature": base64.b64encode(sig).decode()}, f)
    return pub


def boot(binary, kernel, uuid_file, image, relay, port, initrd=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_QEMU_KERNEL=kernel, ZELKO_QEMU_UUID_FILE=uuid_file,
               ZELKO_QEMU_OPTS="-drive file=%s,if=virtio,format=raw" % image,
               ZELKO_QEMU_NIC=",guestfwd=tcp:%s:80-cmd:python3 %s %d" % (GUEST_SERVER, relay, port))
    if initrd:
        env["ZELKO_QEMU_INITRD"] = initrd
    return Console(["/bin/sh", qemu_boot.QEMU_SH, binary, "NO_COLOR=1"], env)


def reboots(c):
    c.send("reboot")
    c.expect("Rebooting")
    if c.ends() != 0:
        c.fail("QEMU did not exit cleanly on the reboot")


def main(binary, tool=None):
    why = qemu_boot.missing_prerequisite()
    for t in ("mcopy", "mkfs.fat", "sgdisk", "openssl", "cpio"):
        if not why and not shutil.which(t, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"):
            why = t + " is not installed"
    if why:
        print("qemu ota e2e: skipped: " + why)
        return
    kernel = sorted(glob.glob("/boot/vmlinuz-*"))[-1]
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    with tempfile.TemporaryDirectory(prefix="zelko-qemu-ota-") as work:
        # The initramfs qemu.sh boots, and the update: the same with one more file.
        old = os.path.join(work, "old.gz")
        env = dict(os.environ, ZELKO_QEMU_KERNEL=kernel, ZELKO_QEMU_INITRD_OUT=old)
        subprocess.run(["/bin/sh", qemu_boot.QEMU_SH, binary], env=env, check=True)
        extra = os.path.join(work, "extra")
        os.makedirs(os.path.join(extra, "etc"))
        with open(os.path.join(extra, "etc", "ota-update"), "w") as f:
            f.write("9.9-qemu\n")
        tail = subprocess.run("cd %s && find etc | cpio -o -H newc --quiet | gzip -1" % extra, shell=True,
                              check=True, capture_output=True).stdout
        with open(old, "rb") as f:
            old_bytes = f.read()
        new_bytes = old_bytes + tail

        image = os.path.join(work, "disk.img")
        # Room on the partition for the running, staged and kept copies of each file.
        subprocess.run([qemu_boot.data_disk_tool(binary, tool), image, "1024"], check=True,
                       timeout=qemu_boot.STEP_TIMEOUT)
        offset, sectors = esp_offset(image)
        run("mkfs.fat", "-F", "32", "--offset", str(offset // 512), image, str(sectors // 2))
        mtools(image, offset, "mmd", "::/boot", "::/EFI", "::/EFI/BOOT")
        mtools(image, offset, "mcopy", old, "::/boot/initramfs.gz")
        mtools(image, offset, "mcopy", kernel, "::/boot/vmlinuz")
        loader = os.path.join(work, "BOOTX64.EFI")
        with open(loader, "wb") as f:
            f.write(b"MZ loader stand-in")
        mtools(image, offset, "mcopy", loader, "::/EFI/BOOT/BOOTX64.EFI")

        www = os.path.join(work, "www")
        pub = publish(www, work, new_bytes)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=www))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        relay = os.path.join(work, "relay.py")
        with open(relay, "w") as f:
            f.write(RELAY)
        port = server.server_address[1]
        uuid_file = os.path.join(work, "uuid")

        # 1. The owner pins the key, applies the update, sees it pending, reboots.
        c = boot(binary, kernel, uuid_file, image, relay, port)
        try:
            c.expect("Device setup required")
            answer_setup(c, PASSWORD)
            c.expect('Owner "%s" created' % OWNER)
            c.expect("Select ")
            login(c)
            command(c, "ota key " + pub, "ota: fleet key trusted")
            command(c, "ota apply http://%s/rel vda" % GUEST_SERVER,
                    "ota: verifying with the fleet key pinned on this box",
                    "ota: 9.9-qemu (quillmere) staged and swapped")
            command(c, "ota status vda", "last update:  9.9-qemu (quillmere)", "REBOOT PENDING",
                    "esp:          vda partition 1", "rollback ")
            reboots(c)
        finally:
            c.kill()
        booted = os.path.join(work, "booted.gz")
        if read_initramfs(image, offset, booted) != new_bytes:
            sys.exit("qemu ota e2e: the partition does not hold the update's initramfs")

        # 2. The update boots; rollback puts the old initramfs back.
        c = boot(binary, kernel, uuid_file, image, relay, port, initrd=booted)
        try:
            c.expect("Select ")
            login(c)
            shown = command_text(c, "ota status vda")
            if "REBOOT PENDING" in shown or "9.9-qemu" not in shown:
                c.fail("the status after the reboot reads %r" % shown)
            command(c, "ota rollback vda", "ota: previous image restored")
            command(c, "ota status vda", "(rolled back from 9.9-qemu) [rollback]")
            reboots(c)
        finally:
            c.kill()
        if read_initramfs(image, offset, os.path.join(work, "after.gz")) != old_bytes:
            sys.exit("qemu ota e2e: the rollback did not restore the old initramfs")
        server.shutdown()
    print("qemu ota e2e: ok")


def command_text(c, line):
    # A log line that arrives while the line is typed redraws the prompt above it: the
    # command's text is what comes after the echo of the line, up to the next prompt.
    c.send(line)
    c.expect(line)
    return c.expect("$ ")


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
