#!/usr/bin/env bash
# Runs every fuzzer of a build tree for a few seconds each (FUZZ_SECONDS, default 5) from its
# seed corpus in fuzz/corpus/<name>; a crash fails the run and leaves its input in build/.
# Each line names the fuzzer's coverage counters: the harness's and its libraries'.
set -euo pipefail
tree=$1
secs=${FUZZ_SECONDS:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
status=0
# Each package library the harnesses link carries coverage counters of its own: libFuzzer
# sees only the paths of code built for it.
libs=0
for lib in $(find "$tree/src" -name 'libzelko_*.a' | sort); do
  libs=$((libs + 1))
  if ! objdump -h "$lib" 2>/dev/null | grep __sancov_cntrs >/dev/null; then
    echo "fuzz: $lib has no coverage counters (built without -fsanitize=fuzzer-no-link)"
    status=1
  fi
done
if [ "$libs" -eq 0 ]; then
  echo "fuzz: no package libraries under $tree/src"
  status=1
fi
for f in "$tree"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=${f##*/fuzz_}
  corpus="$tree/fuzz/corpus-$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$top/fuzz/corpus/$name" ] && seeds=("$top/fuzz/corpus/$name")
  if ! "$f" -max_total_time="$secs" -max_len=4096 -artifact_prefix="$tree/fuzz/crash-$name-" \
      "$corpus" "${seeds[@]}" >"$tree/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name failed; see $tree/fuzz/$name.log"
    tail -n 30 "$tree/fuzz/$name.log"
    status=1
  else
    # The counters show whether the libraries behind the harness are instrumented.
    counters=$(grep -o -m1 '[0-9]* inline 8-bit counters' "$tree/fuzz/$name.log" | grep -o '^[0-9]*')
    echo "fuzz: $name ok (${counters:-no} coverage counters, $(grep -c . "$tree/fuzz/$name.log") log lines)"
  fi
done
exit $status
