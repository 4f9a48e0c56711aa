#!/bin/sh
# Boots the static tarmun as /init of a gzip'd cpio initramfs under QEMU (TCG), with the
# serial console on this terminal. Usage: scripts/qemu.sh path/to/tarmun [extra append]
#   ZELKO_QEMU_KERNEL  kernel image (default: the newest /boot/vmlinuz-*)
#   ZELKO_QEMU_OPTS    further QEMU options, split at blanks
#   ZELKO_QEMU_NIC     further options of the network card's user network, such as
#                      ",hostfwd=tcp:127.0.0.1:2222-:22" (a port of this machine's loopback
#                      forwarded to the guest)
#   ZELKO_QEMU_UUID_FILE  holds the guest's SMBIOS UUID, made on first use: the machine
#                      identity that first-boot set-up binds its owner to stays the same
#                      from boot to boot (make qemu keeps it in the build tree)
#   ZELKO_QEMU_EXTRA   a folder whose contents are added to the initramfs root
#   ZELKO_QEMU_INITRD_OUT  writes the packed initramfs to this path and starts no QEMU
#   ZELKO_QEMU_INITRD  boots this initramfs (one an installer wrote) instead of packing one
# The modules the early phase loads (input, virtio disk and network card, the tap device,
# data file systems) are packed from /lib/modules/<release>. The guest's network card is on
# QEMU's user network with restrict=on: its DHCP and name server answer, nothing leaves.
set -eu
bin=${1:?usage: qemu.sh path/to/tarmun}
shift
kernel=${ZELKO_QEMU_KERNEL:-$(ls /boot/vmlinuz-* | sort -V | tail -n 1)}
release=${kernel##*/vmlinuz-}
uuid_opt=
if [ -n "${ZELKO_QEMU_UUID_FILE:-}" ]; then
    if [ ! -s "$ZELKO_QEMU_UUID_FILE" ]; then
        mkdir -p "$(dirname "$ZELKO_QEMU_UUID_FILE")"
        cat /proc/sys/kernel/random/uuid > "$ZELKO_QEMU_UUID_FILE.new"
        mv "$ZELKO_QEMU_UUID_FILE.new" "$ZELKO_QEMU_UUID_FILE"
    fi
    uuid=$(cat "$ZELKO_QEMU_UUID_FILE")
    case $uuid in
        ????????-????-????-????-????????????) uuid_opt="-uuid $uuid" ;;
        *) echo "qemu.sh: $ZELKO_QEMU_UUID_FILE holds no UUID" >&2; exit 1 ;;
    esac
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/root" "$root/etc"
# The debug sections are nine tenths of the file and only slow the kernel's unpacking.
objcopy --strip-debug "$bin" "$root/init"
# The input drivers, the virtio disk and network card, the tap device and the data file
# systems. Compressed modules (.ko.xz, .ko.zst, .ko.gz) are unpacked: the early phase loads
# plain .ko files only.
for m in drivers/hid/hid.ko drivers/usb/host/xhci-pci.ko drivers/hid/usbhid/usbhid.ko \
    drivers/hid/hid-generic.ko drivers/input/mouse/psmouse.ko \
    drivers/virtio/virtio_ring.ko drivers/virtio/virtio.ko \
    drivers/virtio/virtio_pci_legacy_dev.ko drivers/virtio/virtio_pci_modern_dev.ko \
    drivers/virtio/virtio_pci.ko drivers/block/virtio_blk.ko net/core/failover.ko \
    drivers/net/net_failover.ko drivers/net/virtio_net.ko drivers/net/tun.ko lib/crc16.ko \
    crypto/crc32c_generic.ko fs/mbcache.ko fs/jbd2/jbd2.ko fs/ext4/ext4.ko fs/fat/fat.ko \
    fs/fat/vfat.ko fs/nls/nls_cp437.ko fs/nls/nls_ascii.ko fs/nls/nls_utf8.ko \
    drivers/firmware/qemu_fw_cfg.ko; do
    src=/lib/modules/$release/kernel/$m
    dst=$root/lib/modules/$release/kernel/$m
    if [ -f "$src" ]; then
        mkdir -p "${dst%/*}"
        cp "$src" "$dst"
    elif [ -f "$src.xz" ]; then
        mkdir -p "${dst%/*}"
        xz -dc "$src.xz" > "$dst"
    elif [ -f "$src.zst" ]; then
        mkdir -p "${dst%/*}"
        zstd -dqc "$src.zst" > "$dst"
    elif [ -f "$src.gz" ]; then
        mkdir -p "${dst%/*}"
        gzip -dc "$src.gz" > "$dst"
    fi
done
if [ -n "${ZELKO_QEMU_EXTRA:-}" ]; then
    cp -a "$ZELKO_QEMU_EXTRA/." "$root/"
fi
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initrd.gz"
if [ -n "${ZELKO_QEMU_INITRD:-}" ]; then
    cp "$ZELKO_QEMU_INITRD" "$work/initrd.gz"
fi
if [ -n "${ZELKO_QEMU_INITRD_OUT:-}" ]; then
    cp "$work/initrd.gz" "$ZELKO_QEMU_INITRD_OUT"
    exit 0
fi
# Not exec: the trap must still remove the work directory. A background job's stdin would be
# /dev/null, so the console's stdin goes through fd 3; a hang-up or kill of this script ends
# QEMU too.
exec 3<&0
# shellcheck disable=SC2086
qemu-system-x86_64 -m 1024 -smp 2 -nographic -no-reboot $uuid_opt \
    -nic "user,model=virtio-net-pci,restrict=on${ZELKO_QEMU_NIC:-}" ${ZELKO_QEMU_OPTS:-} \
    -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 quiet panic=-1 $*" <&3 &
qemu=$!
trap 'kill "$qemu" 2>/dev/null; wait "$qemu"; exit 1' HUP INT TERM
status=0
wait "$qemu" || status=$?
exit "$status"
