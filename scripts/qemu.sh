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
#   ZELKO_QEMU_DISPLAY the guest's screen: unset or "none" gives it no display devices (the
#                      serial console alone, as the scenarios without a screen boot); "auto",
#                      "window", "vnc" and "hidden" give it a virtio GPU and QEMU's virtio
#                      keyboard, mouse and tablet, with their DRM and input modules packed.
#                      "window" shows the screen in QEMU's own window (gtk, else sdl), "vnc"
#                      on a VNC server on 127.0.0.1 only, "auto" (make qemu) the window when
#                      this session has a display ($DISPLAY or $WAYLAND_DISPLAY) and QEMU the
#                      UI, else VNC; "hidden" shows it nowhere (a test looks through QMP)
#   ZELKO_QEMU_VNC     the VNC display number (port 5900 + it; default the first free from 1)
#   ZELKO_QEMU_DRY_RUN "1": packs the initramfs, prints QEMU's command line one argument a
#                      line and what the display resolved to, and starts no QEMU
#   ZELKO_QEMU_MEDIA   a WAV file on this machine: gives the guest the sound and camera
#                      devices. The ALSA loopback card (snd-aloop) and the virtual camera
#                      (vivid) are packed with their modules and loaded, and the PC speaker
#                      of the emulated board plays into this file (QEMU's wav audio back end)
# The modules the early phase loads (input, virtio disk and network card, the tap device,
# data file systems) are packed from /lib/modules/<release>. The guest's network card is on
# QEMU's user network with restrict=on: its DHCP and name server answer, nothing leaves.
set -eu
bin=${1:?usage: qemu.sh path/to/tarmun}
shift
kernel=${ZELKO_QEMU_KERNEL:-$(ls /boot/vmlinuz-* | sort -V | tail -n 1)}
release=${kernel##*/vmlinuz-}
uuid=
if [ -n "${ZELKO_QEMU_UUID_FILE:-}" ]; then
    if [ ! -s "$ZELKO_QEMU_UUID_FILE" ]; then
        mkdir -p "$(dirname "$ZELKO_QEMU_UUID_FILE")"
        cat /proc/sys/kernel/random/uuid > "$ZELKO_QEMU_UUID_FILE.new"
        mv "$ZELKO_QEMU_UUID_FILE.new" "$ZELKO_QEMU_UUID_FILE"
    fi
    uuid=$(cat "$ZELKO_QEMU_UUID_FILE")
    case $uuid in
        ????????-????-????-????-????????????) ;;
        *) echo "qemu.sh: $ZELKO_QEMU_UUID_FILE holds no UUID" >&2; exit 1 ;;
    esac
fi
# The display, worked out before anything is packed: "auto" becomes "window" or "vnc".
display=${ZELKO_QEMU_DISPLAY:-none}
case $display in
    none | auto | window | vnc | hidden) ;;
    *)
        echo "qemu.sh: ZELKO_QEMU_DISPLAY is \"$display\"; want none, auto, window, vnc or hidden" >&2
        exit 1
        ;;
esac
# QEMU's own window: the first of its UIs that this QEMU has (the gtk and sdl UIs come in a
# package of their own).
ui=
if [ "$display" = auto ] || [ "$display" = window ]; then
    uis=$(qemu-system-x86_64 -display help 2>/dev/null || true)
    for u in gtk sdl; do
        if printf '%s\n' "$uis" | grep -qx "$u"; then
            ui=$u
            break
        fi
    done
fi
if [ "$display" = auto ]; then
    if [ -n "$ui" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        display=window
    else
        display=vnc
    fi
fi
if [ "$display" = window ] && [ -z "$ui" ]; then
    echo "qemu.sh: this QEMU has no gtk or sdl window (Debian's qemu-system-gui has them)" >&2
    exit 1
fi
vnc=
if [ "$display" = vnc ]; then
    vnc=${ZELKO_QEMU_VNC:-}
    if [ -z "$vnc" ]; then
        # The first display number whose port nothing on this machine listens on.
        vnc=1
        while [ "$vnc" -lt 100 ] && ss -Hltn "sport = :$((5900 + vnc))" 2>/dev/null | grep -q .; do
            vnc=$((vnc + 1))
        done
    fi
    case $vnc in
        '' | *[!0-9]*)
            echo "qemu.sh: ZELKO_QEMU_VNC is \"$vnc\"; want a display number" >&2
            exit 1
            ;;
    esac
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/dev" "$root/proc" "$root/sys" "$root/tmp" "$root/root" "$root/etc"
# The debug sections are nine tenths of the file and only slow the kernel's unpacking.
objcopy --strip-debug "$bin" "$root/init"
# Copies the module at this path under the release's kernel/ (compressed modules, .ko.xz,
# .ko.zst, .ko.gz, unpacked: the early phase loads plain .ko files only); gives 1 when the
# release has no such module.
pack_module() {
    src=/lib/modules/$release/kernel/$1
    dst=$root/lib/modules/$release/kernel/$1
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
    else
        return 1
    fi
}
# The input drivers, the virtio disk and network card, the tap device and the data file
# systems, which the early phase loads by name.
for m in drivers/hid/hid.ko drivers/usb/host/xhci-pci.ko drivers/hid/usbhid/usbhid.ko \
    drivers/hid/hid-generic.ko drivers/input/mouse/psmouse.ko \
    drivers/virtio/virtio_ring.ko drivers/virtio/virtio.ko \
    drivers/virtio/virtio_pci_legacy_dev.ko drivers/virtio/virtio_pci_modern_dev.ko \
    drivers/virtio/virtio_pci.ko drivers/block/virtio_blk.ko net/core/failover.ko \
    drivers/net/net_failover.ko drivers/net/virtio_net.ko drivers/net/tun.ko lib/crc16.ko \
    crypto/crc32c_generic.ko fs/mbcache.ko fs/jbd2/jbd2.ko fs/ext4/ext4.ko fs/fat/fat.ko \
    fs/fat/vfat.ko fs/nls/nls_cp437.ko fs/nls/nls_ascii.ko fs/nls/nls_utf8.ko \
    drivers/firmware/qemu_fw_cfg.ko; do
    pack_module "$m" || true
done
# Packs each module after the modules modules.dep says it needs, once, and adds it to
# $loaded, the list the early phase loads in order (modules.load).
loaded=
pack_with_deps() {
    dep=/lib/modules/$release/modules.dep
    for m in "$@"; do
        line=$(grep -E "^kernel/$m(\.xz|\.zst|\.gz)?:" "$dep" 2>/dev/null || true)
        if [ -z "$line" ]; then
            echo "qemu.sh: the kernel $release has no module $m" >&2
            exit 1
        fi
        # modules.dep lists a module's dependencies last needed first.
        order=
        for d in ${line#*:}; do order="$d $order"; done
        for d in $order "${line%%:*}"; do
            d=${d#kernel/}
            d=${d%.xz}
            d=${d%.zst}
            d=${d%.gz}
            case " $loaded " in *" $d "*) continue ;; esac
            pack_module "$d"
            loaded="$loaded $d"
        done
    done
}
# With a display: the virtio GPU's DRM driver (its fbdev emulation is built into the
# kernel's drm_kms_helper) and the virtio input devices with evdev.
if [ "$display" != none ]; then
    pack_with_deps drivers/gpu/drm/virtio/virtio-gpu.ko drivers/virtio/virtio_input.ko \
        drivers/input/evdev.ko
fi
# With the media devices: the loopback sound card and the virtual camera.
if [ -n "${ZELKO_QEMU_MEDIA:-}" ]; then
    pack_with_deps sound/drivers/snd-aloop.ko drivers/media/test-drivers/vivid/vivid.ko
fi
if [ -n "${ZELKO_QEMU_EXTRA:-}" ]; then
    cp -a "$ZELKO_QEMU_EXTRA/." "$root/"
fi
if [ -n "$loaded" ]; then
    {
        echo "# the display's and the media devices' modules"
        for d in $loaded; do echo "$d"; done
    } >> "$root/lib/modules/$release/modules.load"
fi
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initrd.gz"
if [ -n "${ZELKO_QEMU_INITRD:-}" ]; then
    cp "$ZELKO_QEMU_INITRD" "$work/initrd.gz"
fi
if [ -n "${ZELKO_QEMU_INITRD_OUT:-}" ]; then
    cp "$work/initrd.gz" "$ZELKO_QEMU_INITRD_OUT"
    exit 0
fi
# The command line, built in the positional parameters (the one list a POSIX shell has).
append="console=ttyS0 quiet panic=-1 $*"
set -- qemu-system-x86_64 -m 1024 -smp 2 -no-reboot
if [ -n "$uuid" ]; then
    set -- "$@" -uuid "$uuid"
fi
case $display in
    none | hidden) set -- "$@" -nographic ;;
    window) set -- "$@" -display "$ui" -serial mon:stdio ;;
    vnc) set -- "$@" -display none -vnc "127.0.0.1:$vnc" -serial mon:stdio ;;
esac
if [ "$display" != none ]; then
    set -- "$@" -vga none -device virtio-gpu-pci -device virtio-keyboard-pci \
        -device virtio-mouse-pci -device virtio-tablet-pci
fi
if [ -n "${ZELKO_QEMU_MEDIA:-}" ]; then
    set -- "$@" -audiodev "wav,id=speaker,path=$ZELKO_QEMU_MEDIA" -machine pcspk-audiodev=speaker
fi
set -- "$@" -nic "user,model=virtio-net-pci,restrict=on${ZELKO_QEMU_NIC:-}"
# shellcheck disable=SC2086
set -- "$@" ${ZELKO_QEMU_OPTS:-} -kernel "$kernel" -initrd "$work/initrd.gz" -append "$append"
if [ "$display" = vnc ]; then
    echo "display: vnc 127.0.0.1:$((5900 + vnc))"
fi
if [ "${ZELKO_QEMU_DRY_RUN:-}" = 1 ]; then
    printf '%s\n' "$@"
    exit 0
fi
# Not exec: the trap must still remove the work directory. A background job's stdin would be
# /dev/null, so the console's stdin goes through fd 3; a hang-up or kill of this script ends
# QEMU too.
exec 3<&0
"$@" <&3 &
qemu=$!
trap 'kill "$qemu" 2>/dev/null; wait "$qemu"; exit 1' HUP INT TERM
status=0
wait "$qemu" || status=$?
exit "$status"
