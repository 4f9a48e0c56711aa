#!/usr/bin/env bash
# Runs the whole-system scenarios under QEMU side by side, each with its output in
# build/e2e/<scenario>.log; prints one line a scenario and, for each that failed, its log.
set -uo pipefail
binary=$1
shift
logs=build/e2e
mkdir -p "$logs"
declare -A pids
for scenario in "$@"; do
    name=$(basename "$scenario" .py)
    /usr/bin/python3 "$scenario" "$binary" >"$logs/$name.log" 2>&1 &
    pids[$name]=$!
done
failed=()
for name in "${!pids[@]}"; do
    if wait "${pids[$name]}"; then
        echo "e2e $name: $(tail -n 1 "$logs/$name.log")"
    else
        failed+=("$name")
    fi
done
for name in "${failed[@]}"; do
    echo "e2e $name: FAILED; its output:"
    cat "$logs/$name.log"
done
[ ${#failed[@]} -eq 0 ]
