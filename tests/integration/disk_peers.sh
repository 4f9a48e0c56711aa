#!/usr/bin/env bash
# Real peers read what the disk layer writes, and the disk layer reads what they write:
# sgdisk -v on install layouts, cpio -t and gzip -t on archives, GNU cpio archives read back.
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PATH=$PATH:/usr/sbin:/sbin

for n in 130 335939 2000000 4294967400; do
  "$bin" gpt "$work/disk.img" "$n" >/dev/null
  out=$(sgdisk -v "$work/disk.img" 2>&1)
  if ! grep -q "No problems found" <<<"$out"; then
    echo "sgdisk -v on a layout of $n sectors:"; echo "$out"; exit 1
  fi
  rm -f "$work/disk.img"
done

tree=$work/tree
mkdir -p "$tree/bin" "$tree/etc/deep"
printf 'hello' >"$tree/bin/init"
head -c 100000 /dev/urandom >"$tree/etc/deep/blob"
: >"$tree/etc/empty"
ln -s ../bin/init "$tree/etc/link"

"$bin" cpio "$tree" "$work/plain.cpio"
"$bin" cpio "$tree" "$work/packed.cpio.gz" gz
gzip -t "$work/packed.cpio.gz"
want=$(cd "$tree" && find . -mindepth 1 | sed 's|^\./||' | sort)
got=$(cpio -t -H newc --quiet <"$work/plain.cpio" | sort)
[ "$got" = "$want" ] || { echo "cpio -t lists:"; echo "$got"; exit 1; }
got=$(gzip -dc "$work/packed.cpio.gz" | cpio -t -H newc --quiet | sort)
[ "$got" = "$want" ] || { echo "cpio -t of the gzip archive lists:"; echo "$got"; exit 1; }
mkdir "$work/out"
(cd "$work/out" && cpio -i -d -H newc --quiet <"$work/plain.cpio")
cmp "$tree/etc/deep/blob" "$work/out/etc/deep/blob"
[ "$(readlink "$work/out/etc/link")" = ../bin/init ]

# GNU cpio's archive, with a hard link, read back here.
ln "$tree/bin/init" "$tree/bin/init2"
(cd "$tree" && find . | cpio -o -H newc --quiet) >"$work/gnu.cpio"
gzip -9c "$work/gnu.cpio" >"$work/gnu.cpio.gz"
for mode in plain gz; do
  if [ $mode = gz ]; then listed=$("$bin" list "$work/gnu.cpio.gz" gz); else listed=$("$bin" list "$work/gnu.cpio"); fi
  grep -qx "bin/init 100644 5" <<<"$listed" || { echo "$listed"; exit 1; }
  grep -qx "bin/init2 100644 5" <<<"$listed" || { echo "hard link lost its data: $listed"; exit 1; }
  grep -qx "etc/deep/blob 100644 100000" <<<"$listed" || { echo "$listed"; exit 1; }
  grep -qx "etc/link 120777 11" <<<"$listed" || { echo "$listed"; exit 1; }
done
echo "disk peers: ok"
