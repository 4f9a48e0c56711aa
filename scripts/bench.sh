#!/bin/sh
# Runs every benchmark program of a build tree and prints each result as a ratio against
# its reference from the same run: "<name>/ours" against "<name>/linux" (items per second
# of ours divided by the reference's).
#   scripts/bench.sh build/bench
set -eu

tree=${1:?usage: scripts/bench.sh <build-dir>}
found=0
for bin in $(find "$tree/bench" -maxdepth 1 -type f -name '*_bench' -perm -u+x | sort); do
    found=1
    out=$(mktemp)
    trap 'rm -f "$out"' EXIT
    "$bin" --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json \
        >/dev/null
    /usr/bin/python3 - "$(basename "$bin")" "$out" <<'PY'
import json, sys

prog, path = sys.argv[1], sys.argv[2]
with open(path) as f:
    runs = [b for b in json.load(f)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
rate = {b["name"]: b.get("items_per_second") for b in runs}
for name, ours in rate.items():
    if "/ours" not in name or not ours:
        continue
    ref_name = name.replace("/ours", "/linux", 1)
    ref = rate.get(ref_name)
    if not ref:
        print(f"{prog} {name}: {ours:,.0f} items/s (no reference)")
        continue
    print(f"{prog} {name}: {ours:,.0f} items/s vs {ref_name}: {ref:,.0f} items/s"
          f" = {ours / ref:.2f}x")
PY
    rm -f "$out"
done
if [ "$found" = 0 ]; then
    echo "bench.sh: no *_bench programs under $tree/bench" >&2
    exit 1
fi
