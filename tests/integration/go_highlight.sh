#!/bin/sh
# Go's own scanner (go/scanner) beside the Go highlighter over a few hundred .go files of
# Go's source tree. Usage: go_highlight.sh <go_highlight binary>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
command -v go >/dev/null || { echo "go_highlight: go is not installed (golang-go)"; exit 77; }
root=$(ls -d /usr/share/go*/src 2>/dev/null | head -n 1)
[ -n "$root" ] || { echo "go_highlight: no Go source tree (golang-src)"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export GOCACHE="$tmp/cache" GOPATH="$tmp/gopath" GO111MODULE=off GOFLAGS= GOTOOLCHAIN=local
go build -o "$tmp/scan" "$here/go_scan_lines.go"
"$tmp/scan" "$root" 400 >"$tmp/tokens"
"$1" <"$tmp/tokens"
