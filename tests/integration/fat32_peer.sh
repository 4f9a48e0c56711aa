#!/bin/sh
# Our FAT images pass fsck.fat -n; mkfs.fat's images check clean here, and their dirty flag
# is cleared after a clean check.
#   fat32_peer.sh <fat32_peer binary>
set -eu
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
PATH=$PATH:/usr/sbin:/sbin

peer_check() {  # image [a finding to accept]; fsck.fat reads a volume from the file's start
    status=0
    out=$(fsck.fat -n -V "$1" 2>&1) || status=$?
    found=$(echo "$out" | grep -iE "differ|wrong|invalid|bad|duplicate|summary|lfn|fix" || true)
    [ -z "${2:-}" ] || found=$(echo "$found" | grep -vF "$2" || true)
    if [ "$status" != 0 ] || [ -n "$found" ]; then
        echo "$out"
        echo "FAIL: fsck.fat -n $1 (status $status)"
        exit 1
    fi
}

# 1. Our writer: FAT32 at the smallest size and at 300 MiB (8 sectors per cluster), FAT16.
for shape in "fat32 66589" "fat32 614400" "fat16 8401" "fat16 204800"; do
    set -- $shape
    img="$dir/ours-$1-$2.img"
    truncate -s $(($2 * 512)) "$img"
    "$tool" write "$img" "$1" "$2" 0
    peer_check "$img"
    if [ "$1" = fat32 ]; then "$tool" check "$img" 0 >/dev/null; fi
    echo "ok: ours $1 $2 sectors passes fsck.fat -n"
done

# 2. A region inside a larger image, as on a partitioned disk.
img="$dir/offset.img"
truncate -s $((2048 * 512 + 66589 * 512)) "$img"
"$tool" write "$img" fat32 66589 1048576
"$tool" check "$img" 1048576 >/dev/null
dd if="$img" of="$dir/part.img" bs=1M skip=1 status=none
peer_check "$dir/part.img"
echo "ok: a volume at an offset"

# 3. mkfs.fat's volumes check clean here.
for size in 40 300 1100; do
    img="$dir/mkfs-$size.img"
    truncate -s ${size}M "$img"
    mkfs.fat -F 32 -n MKFS "$img" >/dev/null
    if ! "$tool" check "$img" 0 >"$dir/out"; then
        cat "$dir/out"
        echo "FAIL: mkfs.fat -F 32 of $size MiB does not check clean"
        exit 1
    fi
    grep -q "label MKFS" "$dir/out"
    echo "ok: mkfs.fat $size MiB checks clean"
done

# 4. The dirty flag of a mkfs.fat volume is cleared, and fsck.fat agrees afterwards.
img="$dir/mkfs-300.img"
printf '\001' | dd of="$img" bs=1 seek=65 conv=notrunc status=none
"$tool" clear "$img" 0 >/dev/null
[ "$(od -An -tu1 -j65 -N1 "$img" | tr -d ' ')" = 0 ]
# Clearing marks the FSInfo free count unknown on purpose: Linux recounts it.
peer_check "$img" "Free cluster summary uninitialized"
echo "ok: the dirty flag is cleared"

# 5. A volume with differing FAT copies keeps its flag.
img="$dir/mkfs-40.img"
printf '\001' | dd of="$img" bs=1 seek=65 conv=notrunc status=none
printf '\377' | dd of="$img" bs=1 seek=$((32 * 512 + 40)) conv=notrunc status=none
if "$tool" clear "$img" 0 >"$dir/out"; then
    echo "FAIL: a damaged volume was cleared"
    exit 1
fi
grep -q "the two FAT copies differ" "$dir/out"
[ "$(od -An -tu1 -j65 -N1 "$img" | tr -d ' ')" = 1 ]
echo "ok: a damaged volume keeps its dirty flag"
