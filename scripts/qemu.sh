#!/bin/sh
# Boots the static tarmun as /init of a gzip'd cpio initramfs under QEMU (TCG), with the
# serial console on this terminal. Usage: scripts/qemu.sh path/to/tarmun [extra append]
set -eu
bin=${1:?usage: qemu.sh path/to/tarmun}
shift
kernel=${ZELKO_QEMU_KERNEL:-$(ls /boot/vmlinuz-* | sort -V | tail -n 1)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/dev" "$work/root/proc" "$work/root/sys" "$work/root/tmp" "$work/root/root"
cp "$bin" "$work/root/init"
(cd "$work/root" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initrd.gz"
exec qemu-system-x86_64 -m 1024 -smp 2 -nographic -no-reboot \
    -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 quiet panic=-1 $*"
