#!/usr/bin/env python3
"""A full install onto a 16 GiB sparse image, beside the Debian tools doing the same work:
sgdisk writes the same GPT (ESP and data partition at the same sectors), mkfs.fat and mke2fs
format them in place, mtools and debugfs copy the same files in; both sides end with sync.
Ours is `setup <image> -y` run by install_shell (tests/integration), with the boot files
bound over /boot in a mount namespace of its own. Runs alternate; min, median and max of
the wall times, and the bytes each side left allocated in the image (what reached the disk).

Usage (root): install_bench.py path/to/install_shell [runs]"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

os.environ["MTOOLS_SKIP_CHECK"] = "1"  # mtools' sanity check knows no partition offset

SIZE = 16 << 30
SECTORS = SIZE // 512
PAYLOAD = {"BOOTX64.EFI": 70_000, "vmlinuz": 8_000_000, "initramfs.gz": 30_000_000}


def run(argv, **kw):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def fresh(path):
    if os.path.exists(path):
        os.unlink(path)
    with open(path, "wb") as f:
        f.truncate(SIZE)


def ours(shell, work, img):
    script = 'mount --bind "$1/boot" /boot && exec "$2" "$1/state" "setup $3 -y"'
    run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh", work, shell, img])
    run(["sync"])


def reference(work, img, esp, data):
    (e1, e2), (d1, d2) = esp, data
    run(["sgdisk", "-n1:%d:%d" % (e1, e2), "-t1:ef00", "-c1:Zelko EFI",
         "-n2:%d:%d" % (d1, d2), "-t2:0700", "-c2:VuzorUrav", img])
    # The cluster size our builder picks for that size.
    run(["mkfs.fat", "-F", "32", "-s", "8", "--offset=%d" % e1, img, str((e2 - e1 + 1) // 2)])
    off = "%s@@%d" % (img, e1 * 512)
    run(["mmd", "-i", off, "::/EFI", "::/EFI/BOOT", "::/boot"])
    boot = os.path.join(work, "boot")
    run(["mcopy", "-i", off, os.path.join(boot, "BOOTX64.EFI"), "::/EFI/BOOT/BOOTX64.EFI"])
    for name in ("vmlinuz", "initramfs.gz"):
        run(["mcopy", "-i", off, os.path.join(boot, name), "::/boot/" + name])
    run(["mke2fs", "-q", "-F", "-t", "ext2", "-E", "offset=%d" % (d1 * 512), img,
         "%dk" % ((d2 - d1 + 1) // 2)])
    # debugfs reaches a file system at an offset through the image's own loop device.
    loop = subprocess.run(["losetup", "-f", "--show", "-o", str(d1 * 512), img], check=True,
                          capture_output=True, text=True).stdout.strip()
    try:
        cmds = "mkdir .zelko\nwrite %s .zelko/PERSIST\nwrite %s .zelko/state.json\n" % (
            os.path.join(work, "PERSIST"), os.path.join(work, "state", "state.json"))
        run(["debugfs", "-w", "-f", "-", loop], input=cmds.encode())
    finally:
        run(["losetup", "-d", loop])
    run(["sync"])


def allocated(path):
    return os.stat(path).st_blocks * 512


def layout(img):
    out = subprocess.run(["sgdisk", "-p", img], check=True, capture_output=True, text=True).stdout
    rows = [line.split() for line in out.splitlines() if line.strip()[:1] in ("1", "2")]
    return [(int(r[1]), int(r[2])) for r in rows]


def main(shell, runs):
    with tempfile.TemporaryDirectory(prefix="install-bench-", dir="/var/tmp") as work:
        os.makedirs(os.path.join(work, "boot"))
        os.makedirs(os.path.join(work, "state"))
        for name, n in PAYLOAD.items():
            with open(os.path.join(work, "boot", name), "wb") as f:
                f.write(os.urandom(n))
        with open(os.path.join(work, "PERSIST"), "w") as f:
            f.write("zelko-fulldisk\n")
        img = os.path.join(work, "disk.img")
        fresh(img)
        ours(shell, work, img)  # also saves the state file both sides copy
        esp, data = layout(img)
        times = {"ours": [], "ref": []}
        sizes = {"ours": [], "ref": []}
        for _ in range(runs):
            for side in ("ours", "ref"):
                fresh(img)
                t = time.monotonic()
                if side == "ours":
                    ours(shell, work, img)
                else:
                    reference(work, img, esp, data)
                times[side].append(time.monotonic() - t)
                sizes[side].append(allocated(img))
        for side in ("ours", "ref"):
            ts = times[side]
            print("%-4s  %.3f s (%.3f-%.3f)  %.1f MB allocated" % (
                side, statistics.median(ts), min(ts), max(ts),
                statistics.median(sizes[side]) / 1e6))
        ratio = statistics.median(times["ours"]) / statistics.median(times["ref"])
        print("time ratio ours/ref: %.2fx (goal <= 1.5x)" % ratio)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5)
