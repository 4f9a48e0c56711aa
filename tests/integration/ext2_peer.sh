#!/bin/sh
# Our ext2 images pass e2fsck -fn; mke2fs's ext2 images probe and check clean here.
#   ext2_peer.sh <ext2_peer binary>
set -eu
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
PATH=$PATH:/usr/sbin:/sbin

# 1. Our writer, in several shapes and sizes (one group, a kept tail group, many groups).
for shape in "empty 131072" "empty 264800" "many 262144" "deep 131072" "large 262144" \
            "long 131072" "mixed 7340032"; do
    set -- $shape
    img="$dir/ours-$1-$2.img"
    "$tool" write "$img" "$1" "$2"
    if ! out=$(e2fsck -fn "$img" 2>&1); then
        echo "$out"
        echo "FAIL: e2fsck -fn on our $1 image of $2 sectors"
        exit 1
    fi
    "$tool" check "$img" >/dev/null
done

# 2. mke2fs's ext2 at each block size, with and without a label, and after files are added.
for opts in "-b 4096" "-b 1024" "-b 2048 -L data" "-b 4096 -N 100000"; do
    img="$dir/mke2fs.img"
    rm -f "$img"
    truncate -s 300M "$img"
    mke2fs -q -F -t ext2 $opts "$img"
    if ! out=$("$tool" check "$img"); then
        echo "$out"
        echo "FAIL: mke2fs -t ext2 $opts does not check clean"
        exit 1
    fi
done
echo "ext2 peers: ok"
