#!/usr/bin/env python3
"""Installs the system from a boot medium onto a virtual disk under QEMU (TCG), then boots
the installed disk. First boot: no installed system, so set-up asks for the owner; the
owner writes a file at the shell, then the boot menu's installer entry lists the blank
virtio disk, the owner picks it, types its name, and the installer writes it. The medium's
initramfs carries the install payload in /install: a stand-in loader, this kernel and an
initramfs of this system. Second boot: the kernel and the initramfs are the files the
installer put on the disk's EFI system partition (read out with mtools), the disk is
attached; the installed-disk profile mounts the data partition, set-up asks nothing, and
the owner logs in and reads the file the installer carried over.

Usage: qemu_install.py path/to/tarmun. Skips, with success, where QEMU, a kernel image or
mtools is missing."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import qemu_boot as qb  # noqa: E402

DISK_BYTES = 1 << 30
ESP_OFFSET = 34 * 512  # the first LBA of the installed EFI system partition
NOTE = "carried-by-the-installer"


def boot(binary, kernel, uuid_file, disk, **env_extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_QEMU_KERNEL=kernel, ZELKO_QEMU_UUID_FILE=uuid_file,
               ZELKO_QEMU_OPTS="-drive file=%s,if=virtio,format=raw" % disk, **env_extra)
    return qb.Console(["/bin/sh", qb.QEMU_SH, binary, "NO_COLOR=1"], env)


def boot_medium(binary, kernel, work):
    """The medium's extra files: /install with the loader, the kernel and an initramfs."""
    initrd = os.path.join(work, "initrd.gz")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELKO_")}
    env.update(ZELKO_QEMU_KERNEL=kernel, ZELKO_QEMU_INITRD_OUT=initrd)
    subprocess.run(["/bin/sh", qb.QEMU_SH, binary], env=env, check=True, timeout=qb.STEP_TIMEOUT)
    extra = os.path.join(work, "medium")
    install = os.path.join(extra, "install")
    os.makedirs(install)
    shutil.copy(kernel, os.path.join(install, "vmlinuz"))
    shutil.copy(initrd, os.path.join(install, "initramfs.gz"))
    with open(os.path.join(install, "BOOTX64.EFI"), "wb") as f:
        f.write(b"MZ the boot medium's loader\n")
    return extra


def install_from_the_menu(c):
    c.expect("Boot profile: live-usb")
    qb.answer_setup(c, qb.PASSWORD)
    c.expect('Owner "%s" created and bound to this device.' % qb.OWNER)
    c.expect("Select ")
    qb.login(c)
    qb.command(c, "write /home/%s/note.txt %s" % (qb.OWNER, NOTE))
    c.send("exit")
    c.expect("Select ")
    c.send("5")
    m = c.expect_re(r"login: |Select disk \[1-1\] \(q to cancel\): ")
    if m.group(0) == "login: ":
        c.send(qb.OWNER)
        c.expect("password: ")
        c.send(qb.PASSWORD)
        c.expect("Select disk [1-1] (q to cancel): ")
    c.send("1")
    c.expect("FULL DISK INSTALL on /dev/vda (1.0 GiB)")
    c.expect("Type the disk name to confirm (vda): ")
    c.send("vda")
    c.expect("verified ESP: fat32")
    c.expect("verified Zelko data: ext2")
    c.expect("Full disk install complete on /dev/vda:")
    c.expect("Your owner account and state were copied to the disk.")
    qb.power_off(c)


def boot_files(disk, work):
    """The kernel and initramfs the installer wrote, read out of the ESP by mtools."""
    out = {}
    for name in ("vmlinuz", "initramfs.gz"):
        path = os.path.join(work, "esp-" + name)
        subprocess.run(["mcopy", "-n", "-i", "%s@@%d" % (disk, ESP_OFFSET), "::/boot/" + name,
                        path], check=True, timeout=qb.STEP_TIMEOUT)
        out[name] = path
    return out


def boot_the_installed_disk(c):
    c.expect("Boot profile: installed-disk")
    shown = c.expect("Select ")
    if "Device setup required" in shown or "owner username: " in shown:
        c.fail("set-up ran on the installed disk: the owner was not carried")
    qb.login(c)
    qb.command(c, "cat /home/%s/note.txt" % qb.OWNER, NOTE)
    c.send("exit")
    qb.power_off(c)


def main(binary):
    why = qb.missing_prerequisite() or (shutil.which("mcopy") is None and "mtools is missing")
    if why:
        print("qemu install e2e: skipped: " + why)
        return
    kernel = sorted(glob.glob("/boot/vmlinuz-*"))[-1]
    release = kernel.rsplit("/vmlinuz-", 1)[1]
    with tempfile.TemporaryDirectory(prefix="zelko-qemu-install-") as work:
        uuid_file = os.path.join(work, "qemu-machine-uuid")
        disk = os.path.join(work, "target.img")
        with open(disk, "wb") as f:
            f.truncate(DISK_BYTES)
        medium = boot_medium(binary, kernel, work)
        c = boot(binary, kernel, uuid_file, disk, ZELKO_QEMU_EXTRA=medium)
        try:
            install_from_the_menu(c)
        finally:
            c.kill()
        files = boot_files(disk, work)
        # Named as qemu.sh expects a kernel image, so that it finds the release's modules.
        installed_kernel = os.path.join(work, "vmlinuz-" + release)
        shutil.copy(files["vmlinuz"], installed_kernel)
        with open(installed_kernel, "rb") as a, open(kernel, "rb") as b:
            if a.read() != b.read():
                sys.exit("qemu install e2e: the installed kernel is not the medium's")
        c = boot(binary, installed_kernel, uuid_file, disk, ZELKO_QEMU_INITRD=files["initramfs.gz"])
        try:
            boot_the_installed_disk(c)
        finally:
            c.kill()
    print("qemu install e2e: ok")


if __name__ == "__main__":
    main(sys.argv[1])
