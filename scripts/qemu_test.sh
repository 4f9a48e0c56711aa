#!/usr/bin/env bash
# qemu.sh's command line for each display setting, from its dry run, with a stand-in
# qemu-system-x86_64 that lists the UIs a case gives it; and the display's modules in the
# initramfs it packs, each after the modules it needs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/qemu-system-x86_64" <<'EOF'
#!/bin/sh
[ "$*" = "-display help" ] || exit 3
echo "Available display backend types:"
echo none
for u in $FAKE_QEMU_UIS; do echo "$u"; done
EOF
chmod +x "$work/bin/qemu-system-x86_64"
cp /bin/true "$work/tarmun"
printf '%s\n' 01234567-89ab-cdef-0123-456789abcdef >"$work/uuid"
failed=0

# Runs qemu.sh's dry run with the environment given as NAME=VALUE words; its output, one
# argument a line, in $out, and its status in $status.
dry() {
    status=0
    out=$(env -i PATH="$work/bin:/usr/bin:/bin" FAKE_QEMU_UIS="${uis:-}" ZELKO_QEMU_DRY_RUN=1 \
        ZELKO_QEMU_UUID_FILE="$work/uuid" ZELKO_QEMU_OPTS="-qmp unix:/x.sock,server=on" \
        "$@" /bin/sh "$here/qemu.sh" "$work/tarmun" NO_COLOR=1 2>&1) || status=$?
}

# One case a row: the UIs the stand-in lists | the environment | what the whole command line
# must hold (one line, arguments separated by blanks) | what it must not.
while IFS='|' read -r uis vars want refuse; do
    [ -n "$vars" ] || continue
    # shellcheck disable=SC2086
    dry $vars
    line=" $(printf '%s' "$out" | tr '\n' ' ') "
    if [ "$status" -ne 0 ] || [[ $line != *" $want "* ]] || { [ -n "$refuse" ] && [[ $line == *" $refuse "* ]]; }; then
        echo "qemu_test: [$vars] with UIs [$uis] (status $status) gave:$line"
        echo "  want [$want]${refuse:+, never [$refuse]}"
        failed=1
    fi
done <<'EOF'
gtk| ZELKO_QEMU_DISPLAY=none|-nographic -nic|virtio-gpu-pci
gtk| ZELKO_QEMU_VNC=4|-nographic -nic|-vnc
| ZELKO_QEMU_DISPLAY=hidden|-nographic -vga none -device virtio-gpu-pci -device virtio-keyboard-pci -device virtio-mouse-pci -device virtio-tablet-pci -nic|-vnc
gtk sdl| ZELKO_QEMU_DISPLAY=auto DISPLAY=:0|-display gtk -serial mon:stdio -vga none -device virtio-gpu-pci|-nographic
sdl| ZELKO_QEMU_DISPLAY=auto WAYLAND_DISPLAY=wayland-0|-display sdl -serial mon:stdio -vga none|-vnc
| ZELKO_QEMU_DISPLAY=auto DISPLAY=:0 ZELKO_QEMU_VNC=7|display: vnc 127.0.0.1:5907 qemu-system-x86_64|-display gtk
gtk| ZELKO_QEMU_DISPLAY=auto ZELKO_QEMU_VNC=7|-display none -vnc 127.0.0.1:7 -serial mon:stdio -vga none|-nographic
| ZELKO_QEMU_DISPLAY=vnc ZELKO_QEMU_VNC=12|display: vnc 127.0.0.1:5912 qemu-system-x86_64|-display gtk
sdl| ZELKO_QEMU_DISPLAY=window|-display sdl -serial mon:stdio|-vnc
gtk| ZELKO_QEMU_DISPLAY=hidden|-no-reboot -uuid 01234567-89ab-cdef-0123-456789abcdef -nographic|
gtk| ZELKO_QEMU_DISPLAY=hidden|-device virtio-tablet-pci -nic user,model=virtio-net-pci,restrict=on -qmp unix:/x.sock,server=on -kernel|
EOF

# Refusals: the message names what is wrong, and no QEMU is started.
while IFS='|' read -r uis vars want; do
    [ -n "$vars" ] || continue
    # shellcheck disable=SC2086
    dry $vars
    if [ "$status" -eq 0 ] || [[ $out != *"$want"* ]]; then
        echo "qemu_test: [$vars] with UIs [$uis] should fail with [$want]; status $status, gave: $out"
        failed=1
    fi
done <<'EOF'
| ZELKO_QEMU_DISPLAY=window DISPLAY=:0|qemu.sh: this QEMU has no gtk or sdl window
gtk| ZELKO_QEMU_DISPLAY=screen|qemu.sh: ZELKO_QEMU_DISPLAY is "screen"; want none, auto, window, vnc or hidden
| ZELKO_QEMU_DISPLAY=vnc ZELKO_QEMU_VNC=1a|qemu.sh: ZELKO_QEMU_VNC is "1a"; want a display number
EOF

# The display's modules, packed and listed for the early phase in load order, after what the
# folder given in ZELKO_QEMU_EXTRA lists.
mkdir -p "$work/extra/lib/modules"
release=$(basename "$(find /boot -maxdepth 1 -name 'vmlinuz-*' | sort -V | tail -n 1)")
release=${release#vmlinuz-}
if [ -f "/lib/modules/$release/modules.dep" ]; then
    mkdir -p "$work/extra/lib/modules/$release"
    echo "kernel/extra.ko" >"$work/extra/lib/modules/$release/modules.load"
    env -i PATH=/usr/bin:/bin ZELKO_QEMU_DISPLAY=hidden ZELKO_QEMU_EXTRA="$work/extra" \
        ZELKO_QEMU_INITRD_OUT="$work/initrd.gz" /bin/sh "$here/qemu.sh" "$work/tarmun"
    (mkdir "$work/unpacked" && cd "$work/unpacked" && zcat "$work/initrd.gz" | cpio -id --quiet)
    listed=$(grep -v '^#' "$work/unpacked/lib/modules/$release/modules.load" | tr '\n' ' ')
    at() { printf '%s' "$listed" | tr ' ' '\n' | grep -nx "$1" | cut -d: -f1; }
    for pair in "kernel/extra.ko drivers/gpu/drm/drm.ko" \
        "drivers/gpu/drm/drm.ko drivers/gpu/drm/drm_kms_helper.ko" \
        "drivers/gpu/drm/drm_kms_helper.ko drivers/gpu/drm/virtio/virtio-gpu.ko" \
        "drivers/virtio/virtio.ko drivers/virtio/virtio_input.ko" \
        "drivers/virtio/virtio_input.ko drivers/input/evdev.ko"; do
        first=$(at "${pair% *}") second=$(at "${pair#* }")
        if [ -z "$first" ] || [ -z "$second" ] || [ "$first" -ge "$second" ]; then
            echo "qemu_test: modules.load should list ${pair% *} before ${pair#* }: $listed"
            failed=1
        fi
    done
    for m in $listed; do
        [ "$m" = kernel/extra.ko ] && continue
        if [ ! -s "$work/unpacked/lib/modules/$release/kernel/$m" ]; then
            echo "qemu_test: modules.load lists $m, which the initramfs lacks"
            failed=1
        fi
    done
else
    echo "qemu_test: the module check is skipped: no modules.dep for $release"
fi
exit "$failed"
