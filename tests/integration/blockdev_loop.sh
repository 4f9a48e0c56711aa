#!/bin/sh
# Real mounts through a loop device, in a mount namespace of the test's own. Exits 77 (skip)
# without root, loop devices or the Debian tools.
set -u
prog=$1
skip() { echo "skip: $1"; exit 77; }
[ "$(id -u)" = 0 ] || skip "not root"
for t in losetup partx sgdisk mkfs.fat mke2fs unshare truncate; do
  command -v "$t" >/dev/null 2>&1 || skip "$t missing"
done
[ -e /dev/loop-control ] || skip "no loop devices"

tmp=$(mktemp -d)
dev=
cleanup() {
  [ -n "$dev" ] && { partx -d "$dev" >/dev/null 2>&1; losetup -d "$dev"; }
  rm -rf "$tmp"
}
trap cleanup EXIT

sectors=409600
truncate -s $((sectors * 512)) "$tmp/disk.img"
sgdisk -n1:2048:+64M -t1:ef00 -c1:"Zelko EFI" -n2:0:0 -t2:8300 -c2:VuzorUrav \
  "$tmp/disk.img" >/dev/null || exit 1
dev=$(losetup -f --show -P "$tmp/disk.img") || { dev=; skip "no free loop device"; }
# Kernels without the GPT parser leave the partitions to us.
for _ in 1 2 3 4 5 6 7 8 9 10; do
  [ -b "${dev}p2" ] && break
  partx -a "$dev" >/dev/null 2>&1
  sleep 0.2
done
[ -b "${dev}p2" ] || skip "no partition nodes for $dev"
mkfs.fat -F 32 -s 1 -n ZELKOEFI "${dev}p1" >/dev/null || exit 1
mke2fs -q -F -t ext2 -L data "${dev}p2" || exit 1
mkdir "$tmp/a" "$tmp/b"
unshare -m --propagation private "$prog" "$dev" "$tmp/a" "$tmp/b" "$sectors"
