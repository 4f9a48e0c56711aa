#!/usr/bin/env bash
# Fails unless $1 is a statically linked x86-64 ELF executable: no program interpreter, no
# dynamic section, no needed libraries.
set -euo pipefail
bin=$1
head=$(readelf -h "$bin")
grep -q 'Class:[[:space:]]*ELF64' <<<"$head" || { echo "$bin: not ELF64"; exit 1; }
grep -q 'Machine:[[:space:]]*Advanced Micro Devices X86-64' <<<"$head" || { echo "$bin: not x86-64"; exit 1; }
if readelf -l "$bin" | grep -q INTERP; then echo "$bin: has a program interpreter"; exit 1; fi
if readelf -d "$bin" 2>/dev/null | grep -q NEEDED; then echo "$bin: needs shared libraries"; exit 1; fi
echo "$bin: static"
