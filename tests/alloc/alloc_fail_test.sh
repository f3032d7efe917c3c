#!/usr/bin/env bash
# Fails every allocation of one run of orvanec in turn, the first, the
# second, ... up to the last. Each run must either end with the one
# out-of-memory diagnostic, status 1 and nothing on standard output, or
# absorb the failure and print the very same report with status 0.
# Usage: alloc_fail_test.sh ORVANEC SHIM INPUT
set -euo pipefail
orvanec=$1 shim=$2 input=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$orvanec" "$input" >"$work/expected.out"
total=$(ORVANE_FAIL_AT=0 LD_PRELOAD=$shim "$orvanec" "$input" 2>&1 >/dev/null |
        sed -n 's/^allocations: //p')
[ -n "$total" ] && [ "$total" -gt 0 ] || { echo "alloc test: the shim counted nothing" >&2; exit 1; }

failed=0 absorbed=0 diagnosed=0
for ((n = 1; n <= total; n++)); do
    status=0
    ORVANE_FAIL_AT=$n LD_PRELOAD=$shim "$orvanec" "$input" >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" = 1 ] && [ ! -s "$work/out" ] && [ "$(cat "$work/err")" = "orvanec: out of memory" ]; then
        diagnosed=$((diagnosed + 1))
    elif [ "$status" = 0 ] && [ ! -s "$work/err" ] && cmp -s "$work/out" "$work/expected.out"; then
        absorbed=$((absorbed + 1))
    else
        failed=$((failed + 1))
        echo "alloc test: failing allocation $n of $total: status $status, stderr: $(head -c 300 "$work/err")" >&2
    fi
done
echo "alloc test: $total allocations; $diagnosed runs ended out of memory, $absorbed absorbed the failure"
[ "$failed" = 0 ] && [ "$diagnosed" -gt 0 ]
