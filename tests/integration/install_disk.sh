#!/bin/sh
# The installer, the data-partition repair, secure erase and the disk commands on a disk image
# and on a loop device, checked by the Debian tools: sgdisk -v, fsck.fat -n, e2fsck -fn,
# mtools and debugfs read what was installed; lsblk, blkid, df and findmnt state the facts
# the disk commands must repeat; cmp against a pattern file checks the erase. Runs in a mount
# namespace of its own, with the boot files of a fake image bound over /boot. Exits 77 (skip)
# without root, loop devices or the tools.
set -u
prog=$1
skip() { echo "skip: $1"; exit 77; }
[ "$(id -u)" = 0 ] || skip "not root"
for t in losetup partx sgdisk fsck.fat e2fsck debugfs mcopy lsblk blkid df findmnt unshare \
  truncate cmp dd blockdev python3; do
  command -v "$t" >/dev/null 2>&1 || skip "$t missing"
done
[ -e /dev/loop-control ] || skip "no loop devices"
if [ -z "${INSTALL_DISK_NS:-}" ]; then
  INSTALL_DISK_NS=1 exec unshare -m --propagation private "$0" "$@"
fi

tmp=$(mktemp -d)
dev=
cleanup() {
  umount "$tmp/m" 2>/dev/null
  [ -n "$dev" ] && { partx -d "$dev" >/dev/null 2>&1; losetup -d "$dev"; }
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
failed=0
ok() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failed=1; }
check() { # what, then the command
  what=$1; shift
  if "$@" >"$tmp/out" 2>&1; then ok "$what"; else fail "$what"; cat "$tmp/out"; fi
}
zsh() { "$prog" "$tmp/state" "$1"; }

# The boot files of the running image, where the installer looks for them.
mkdir -p "$tmp/boot" "$tmp/state" "$tmp/m"
head -c 70000 /dev/urandom >"$tmp/boot/BOOTX64.EFI"
head -c 3000000 /dev/urandom >"$tmp/boot/vmlinuz"
head -c 5000000 /dev/urandom >"$tmp/boot/initramfs.gz"
mount --bind "$tmp/boot" /boot || skip "cannot bind over /boot"

first() { sgdisk -i "$2" "$1" | awk '/^First sector/ {print $3}'; }
last() { sgdisk -i "$2" "$1" | awk '/^Last sector/ {print $3}'; }
part() { # image, number, file: the partition copied out
  dd if="$1" of="$3" bs=512 skip="$(first "$1" "$2")" \
    count=$(($(last "$1" "$2") - $(first "$1" "$2") + 1)) conv=sparse status=none
}

# 1. An image file: the whole install, read back by the peers.
img=$tmp/disk.img
truncate -s 1G "$img"
zsh "setup $img -y morv" >"$tmp/setup.log"
[ $? = 0 ] && ok "setup installs onto an image" || { fail "setup onto an image"; cat "$tmp/setup.log"; }
check "sgdisk -v finds no problem on the image" sh -c "sgdisk -v '$img' | grep -q 'No problems found'"
part "$img" 1 "$tmp/esp"
part "$img" 2 "$tmp/data"
check "fsck.fat -n passes the ESP" fsck.fat -n "$tmp/esp"
check "e2fsck -fn passes the data partition" e2fsck -fn "$tmp/data"
for f in EFI/BOOT/BOOTX64.EFI boot/vmlinuz boot/initramfs.gz; do
  rm -f "$tmp/got"
  mcopy -n -i "$tmp/esp" "::/$f" "$tmp/got" 2>/dev/null
  check "mtools reads $f as the payload" cmp "$tmp/got" "$tmp/boot/$(basename "$f")"
done
check "the product file holds morv" sh -c \
  "debugfs -R 'cat /.zelko/product' '$tmp/data' 2>/dev/null | grep -qx morv"
check "the marker is on the data partition" sh -c \
  "debugfs -R 'cat /.zelko/PERSIST' '$tmp/data' 2>/dev/null | grep -qx zelko-fulldisk"
check "the manifest names the layout" sh -c \
  "debugfs -R 'cat /.zelko/install.json' '$tmp/data' 2>/dev/null | grep -q '\"layout\": \"fulldisk-v1\"'"
debugfs -R 'dump /.zelko/state.json '"$tmp/state.copy" "$tmp/data" >/dev/null 2>&1
# Copied as saved, but bound to the installed disk: its GUID is the installed machine's id.
guid=$(sgdisk -p "$img" | sed -n 's/^Disk identifier (GUID): //p')
sed "s/\"machine_id\": \"LIVE-MACHINE\"/\"machine_id\": \"$guid\"/" "$tmp/state/state.json" \
  >"$tmp/state.want"
check "the saved state is copied, bound to the disk's GUID $guid" cmp "$tmp/state.copy" "$tmp/state.want"
check "the saved state was bound to the live machine" grep -q '"machine_id": "LIVE-MACHINE"' \
  "$tmp/state/state.json"

# 2. A loop device.
truncate -s 1G "$tmp/disk2.img"
dev=$(losetup -f --show -P "$tmp/disk2.img") || { dev=; skip "no free loop device"; }
zsh "setup $dev -y" >"$tmp/setup2.log"
[ $? = 0 ] && ok "setup installs onto a loop device" || { fail "setup onto $dev"; cat "$tmp/setup2.log"; }
for _ in 1 2 3 4 5 6 7 8 9 10; do
  [ -b "${dev}p2" ] && break
  partx -a "$dev" >/dev/null 2>&1
  sleep 0.2
done
[ -b "${dev}p2" ] || skip "no partition nodes for $dev"
check "sgdisk -v finds no problem on $dev" sh -c "sgdisk -v '$dev' | grep -q 'No problems found'"
check "fsck.fat -n passes ${dev}p1" fsck.fat -n "${dev}p1"
check "e2fsck -fn passes ${dev}p2" e2fsck -fn "${dev}p2"

# The facts of blkid and lsblk, as the disk commands state them.
zsh "blkid $dev" >"$tmp/blkid"
zsh "lsblk -b $dev" >"$tmp/lsblk"
for n in 1 2; do
  for key in UUID PARTUUID PARTLABEL LABEL; do
    want=$(blkid -o value -s "$key" "${dev}p$n")
    got=$(grep "(partition $n):" "$tmp/blkid" | sed -n "s/.* $key=\"\([^\"]*\)\".*/\1/p")
    check "blkid's $key of partition $n" sh -c \
      "[ \"\$(echo '$want' | tr a-z A-Z)\" = \"\$(echo '$got' | tr a-z A-Z)\" ]"
  done
  want=$(lsblk -bdno SIZE "${dev}p$n")
  got=$(awk -v n="$n" 'NR == n + 2 {print $2}' "$tmp/lsblk")
  check "lsblk's size of partition $n" [ "$want" = "$got" ]
done

# Mounted: the mount table and df agree with findmnt and df; every writer refuses the disk,
# by whatever path it is named.
zsh "mount ${dev}p2 $tmp/m" >/dev/null
check "findmnt sees our mount" sh -c "findmnt -no FSTYPE '$tmp/m' | grep -qx ext2"
check "mount lists it as findmnt does" sh -c \
  "'$prog' '$tmp/state' mount | grep -q \"^\$(findmnt -no SOURCE '$tmp/m') *$tmp/m *\$(findmnt -no FSTYPE '$tmp/m') \""
want=$(df -k --output=size,used,avail "$tmp/m" | tail -1 | xargs)
got=$("$prog" "$tmp/state" "df $tmp/m" | tail -1 | awk '{print $2, $3, $4}')
check "df's sizes of the mount" [ "$want" = "$got" ]
ln -s "$dev" "$tmp/link"
for word in "$dev" "$tmp/link"; do
  out=$(zsh "setup $word -y"); st=$?
  check "setup refuses $word while ${dev}p2 is mounted" sh -c \
    "[ $st = 1 ] && echo \"\$0\" | grep -q 'in use: its partition ${dev}p2 is mounted at $tmp/m'" "$out"
done
out=$(zsh "setup $dev --data-only -y"); st=$?
check "the repair refuses the mounted disk" [ $st = 1 ]
out=$(zsh "secure-erase $dev --yes"); st=$?
check "secure-erase refuses the mounted disk" sh -c \
  "[ $st = 1 ] && echo \"\$0\" | grep -q 'refusing $dev — its partition ${dev}p2 is mounted at'" "$out"
check "nothing was written while it was mounted" e2fsck -fn "${dev}p2"
check "umount by device" sh -c "'$prog' '$tmp/state' 'umount ${dev}p2' | grep -qx 'unmounted $tmp/m'"

# 3. The repair rewrites partition 2 only.
sgdisk -p "$dev" >"$tmp/table.before"
dd if="${dev}p1" bs=1M status=none | md5sum >"$tmp/esp.before"
zsh "setup $dev --data-only -y" >"$tmp/repair.log"
[ $? = 0 ] && ok "the repair runs" || { fail "the repair"; cat "$tmp/repair.log"; }
check "e2fsck -fn passes the repaired partition" e2fsck -fn "${dev}p2"
check "the repaired partition holds the marker and no manifest" sh -c \
  "debugfs -R 'ls /.zelko' '${dev}p2' 2>/dev/null | grep -q PERSIST &&
   ! debugfs -R 'ls /.zelko' '${dev}p2' 2>/dev/null | grep -q install.json"
sgdisk -p "$dev" >"$tmp/table.after"
check "the partition table is untouched" cmp "$tmp/table.before" "$tmp/table.after"
dd if="${dev}p1" bs=1M status=none | md5sum >"$tmp/esp.after"
check "the ESP is untouched" cmp "$tmp/esp.before" "$tmp/esp.after"

# 4. Secure erase, checked against the pattern written by another hand, on a small loop
# device of its own (1.5 MiB past a whole number of MiB: the last block is a short one).
partx -d "$dev" >/dev/null 2>&1
losetup -d "$dev"
truncate -s $((6 * 1048576 + 524288)) "$tmp/small.img"
dev=$(losetup -f --show "$tmp/small.img") || { dev=; skip "no free loop device"; }
zsh "secure-erase $dev --yes --random" >"$tmp/erase.log"
[ $? = 0 ] && ok "secure-erase runs and verifies" || { fail "secure-erase"; cat "$tmp/erase.log"; }
size=$(blockdev --getsize64 "$dev")
python3 - "$size" "$tmp/pattern" <<'PY'
import sys
size, path = int(sys.argv[1]), sys.argv[2]
out = bytearray(size)
for o in range(size):
    b = ((o & 0xFFFFFFFF) * 0x0596B3FD + 0x42D0D7C4) & 0xFFFFFFFF
    out[o] = ((b ^ (b >> 15)) >> 24) & 0xFF
open(path, "wb").write(out)
PY
check "the device holds the random pattern" cmp "$dev" "$tmp/pattern"
zsh "secure-erase $dev --yes --dod" >"$tmp/erase.log"
check "the three passes verify the last" grep -q "wiped and verified (6 MB, 3 pass, random)" "$tmp/erase.log"
zsh "secure-erase $dev --yes" >/dev/null
check "the default pass leaves zeros" cmp -n "$size" "$dev" /dev/zero

[ $failed = 0 ] && echo "all passed"
exit $failed
