#!/bin/sh
# The journal on a full disk: a 128 KiB tmpfs as the state directory, mounted in a user and
# mount namespace of the test's own; written until full, then restarted and checked. Exits 77
# (skip) where such a namespace cannot be made.
set -u
prog=$1
command -v unshare >/dev/null 2>&1 || { echo "skip: unshare missing"; exit 77; }
unshare -rm true 2>/dev/null || { echo "skip: no user and mount namespace"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
exec unshare -rm sh -euc '
  mount -t tmpfs -o size=128k tmpfs "$2"
  "$1" write "$2"
  "$1" check "$2"
' sh "$prog" "$tmp"
