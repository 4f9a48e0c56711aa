#!/bin/sh
# Boots the static tarmun as /init of a gzip'd cpio initramfs under QEMU (TCG), with the
# serial console on this terminal. Usage: scripts/qemu.sh path/to/tarmun [extra append]
#   ZELKO_QEMU_KERNEL  kernel image (default: the newest /boot/vmlinuz-*)
#   ZELKO_QEMU_OPTS    further QEMU options, split at blanks (for example "-uuid ...")
# The input driver modules the early phase loads are packed from /lib/modules/<release>.
set -eu
bin=${1:?usage: qemu.sh path/to/tarmun}
shift
kernel=${ZELKO_QEMU_KERNEL:-$(ls /boot/vmlinuz-* | sort -V | tail -n 1)}
release=${kernel##*/vmlinuz-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/root"
# The debug sections are nine tenths of the file and only slow the kernel's unpacking.
objcopy --strip-debug "$bin" "$root/init"
for m in hid/hid.ko usb/host/xhci-pci.ko hid/usbhid/usbhid.ko hid/hid-generic.ko \
    input/mouse/psmouse.ko; do
    src=/lib/modules/$release/kernel/drivers/$m
    [ -f "$src" ] || continue
    mkdir -p "$root/lib/modules/$release/kernel/drivers/${m%/*}"
    cp "$src" "$root/lib/modules/$release/kernel/drivers/$m"
done
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initrd.gz"
# Not exec: the trap must still remove the work directory. A background job's stdin would be
# /dev/null, so the console's stdin goes through fd 3; a hang-up or kill of this script ends
# QEMU too.
exec 3<&0
# shellcheck disable=SC2086
qemu-system-x86_64 -m 1024 -smp 2 -nographic -no-reboot ${ZELKO_QEMU_OPTS:-} \
    -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 quiet panic=-1 $*" <&3 &
qemu=$!
trap 'kill "$qemu" 2>/dev/null; wait "$qemu"; exit 1' HUP INT TERM
status=0
wait "$qemu" || status=$?
exit "$status"
