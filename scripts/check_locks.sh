#!/usr/bin/env bash
# Fails when a lock of the standard library or of pthreads appears in the sources outside
# src/base, and prints each such line: every lock is base::Mutex or base::SharedMutex
# (base/thread_annotations.h), so that clang's -Wthread-safety checks what it guards.
#
#   check_locks.sh [dir]    (default: the tree's src)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-$top/src}
if [ ! -d "$root" ]; then
  echo "check_locks: no folder $root"
  exit 2
fi
std='std::(mutex|recursive_mutex|timed_mutex|recursive_timed_mutex|shared_mutex|shared_timed_mutex|condition_variable|condition_variable_any|lock_guard|unique_lock|scoped_lock|shared_lock)'
posix='pthread_(mutex|rwlock|spin|cond)[a-z_]*'
found=$(grep -rnE --include='*.h' --include='*.cpp' --include='*.c' "\\b($std|$posix)\\b" "$root" |
  grep -v "^$root/base/" || true)
if [ -n "$found" ]; then
  printf '%s\n' "$found"
  echo "check_locks: use base::Mutex or base::SharedMutex with GUARDED_BY or REQUIRES instead"
  exit 1
fi
