#!/bin/sh
# Runs every benchmark program of a build tree BENCH_RUNS times (5 unless set) and prints each
# result against its reference: "<name>/ours" against "<name>/linux". Within a run a program
# times ours, then its reference, so the runs of the two sides alternate. Each line gives the
# median (min-max) over the runs of each side's time per iteration (one round trip, one boot,
# one script), with any counter (CPU time per item, bytes on disk) as its median, and the
# ratio of the median rates (items per second of ours / the reference's: above 1, ours is
# faster).
#   scripts/bench.sh build/bench [filter]
set -eu

tree=${1:?usage: scripts/bench.sh <build-dir> [filter]}
filter=${2:-}
runs=${BENCH_RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
found=0
for bin in $(find "$tree/bench" -maxdepth 1 -type f -name '*_bench' -perm -u+x | sort); do
    found=1
    prog=$(basename "$bin")
    i=0
    while [ "$i" -lt "$runs" ]; do
        i=$((i + 1))
        "$bin" ${filter:+--benchmark_filter="$filter"} --benchmark_out="$work/$prog.$i.json" \
            --benchmark_out_format=json >/dev/null 2>"$work/err" ||
            [ -n "$filter" ] || { cat "$work/err" >&2; exit 1; }
    done
    /usr/bin/python3 - "$prog" "$work"/"$prog".*.json <<'PY'
import json, statistics, sys

prog, paths = sys.argv[1], sys.argv[2:]
runs = {}  # name -> one result per run, in run order
order = []
skipped = {}
for path in paths:
    try:
        with open(path) as f:
            results = json.load(f)["benchmarks"]
    except (FileNotFoundError, ValueError):  # a filter that matches nothing in this program
        continue
    for b in results:
        if b.get("run_type", "iteration") != "iteration":
            continue
        if b.get("error_occurred"):
            skipped.setdefault(b["name"], b.get("error_message", ""))
            continue
        if b["name"] not in runs:
            order.append(b["name"])
        runs.setdefault(b["name"], []).append(b)

standard = {"name", "family_index", "per_family_instance_index", "run_name", "run_type",
            "repetitions", "repetition_index", "threads", "iterations", "real_time",
            "cpu_time", "time_unit", "items_per_second", "bytes_per_second", "label",
            "error_occurred", "error_message"}

def spread(values, fmt):
    return "%s (%s-%s)" % (fmt(statistics.median(values)), fmt(min(values)), fmt(max(values)))

def seconds(t):
    for unit, scale in (("s", 1), ("ms", 1e3), ("us", 1e6)):
        if t >= 1 / scale:
            return "%.3g %s" % (t * scale, unit)
    return "%.3g ns" % (t * 1e9)

def side(name):
    rs = runs[name]
    rates = [b["items_per_second"] for b in rs if b.get("items_per_second")]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}
    times = [b["real_time"] * scale[b.get("time_unit", "ns")] for b in rs]
    text = "%s: %s" % (name, spread(times, seconds))
    for key in sorted({k for b in rs for k in b} - standard):
        vals = [b[key] for b in rs if isinstance(b.get(key), (int, float))]
        if vals:
            text += ", %s %s" % (key, "{:,.4g}".format(statistics.median(vals)))
    return text, rates

for name, why in skipped.items():
    print("%s %s: skipped: %s" % (prog, name, why))
for name in order:
    if "/ours" not in name:
        continue
    ours_text, ours = side(name)
    ref_name = name.replace("/ours", "/linux", 1)
    if ref_name not in runs:
        print("%s %s (no reference)" % (prog, ours_text))
        continue
    ref_text, ref = side(ref_name)
    if not ours or not ref:
        print("%s %s vs %s" % (prog, ours_text, ref_text))
        continue
    ratio = statistics.median(ours) / statistics.median(ref)
    print("%s %s vs %s = %.2fx (%d runs)" % (prog, ours_text, ref_text, ratio, len(runs[name])))
PY
done
if [ "$found" = 0 ]; then
    echo "bench.sh: no *_bench programs under $tree/bench" >&2
    exit 1
fi
