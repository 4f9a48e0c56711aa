#!/usr/bin/env bash
# Every .h and .cpp under src/, fuzz/, bench/ and tests/ reads as clang-format-14 writes it
# with .clang-format. The paths in scripts/format_exclude.txt (one per line) are left out
# until they are formatted. Prints each file that is not, and how to format it.
set -euo pipefail
cd "$(dirname "$0")/.."
# One clang-format per batch of files; its diagnostics name the files that differ (a failure
# that names none, such as a bad .clang-format, is shown as it is).
batch='out=$(clang-format-14 --dry-run -Werror "$@" 2>&1) && exit 0
files=$(echo "$out" | grep -oE "^[^ :]+:[0-9]+:[0-9]+: error: code should be clang-formatted" |
  cut -d: -f1 | sort -u)
if [ -n "$files" ]; then echo "$files"; else echo "$out" | head -3 | sed "s/^/(clang-format) /"; fi'
bad=$(find src fuzz bench tests -type f \( -name '*.h' -o -name '*.cpp' \) | sort |
  grep -vxF -f <(grep -v '^#' scripts/format_exclude.txt; echo /) |
  xargs -r -P "${JOBS:-$(nproc)}" -n 32 sh -c "$batch" sh | sort -u)
if [ -n "$bad" ]; then
  echo "format: not as clang-format-14 writes them (clang-format-14 -i <file>):"
  echo "$bad" | sed 's/^/  /'
  exit 1
fi
