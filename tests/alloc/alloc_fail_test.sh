#!/usr/bin/env bash
# Fails every allocation of one run of orvanec in turn, the first, the
# second, ... up to the last, on each input. Each run must either end with
# the one out-of-memory diagnostic and status 1, having written at most a
# prefix of the report (rows already handed out stay written, as in any
# filter), or absorb the failure and print the very same report with
# status 0. Besides the given input, a generated one holds merges after
# more rows than one block of output, so that some failures come after
# the first rows were written.
# Usage: alloc_fail_test.sh ORVANEC SHIM INPUT
set -euo pipefail
orvanec=$1 shim=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((i = 0; i < 8000; i++)); do printf 'x;\n'; done >"$work/late_merges.orv"
printf '1.5 2e+3 1 . 2 . 3 <<= %%:%%:\n' >>"$work/late_merges.orv"

failed=0
for input in "$3" "$work/late_merges.orv"; do
    "$orvanec" "$input" >"$work/expected.out"
    total=$(ORVANE_FAIL_AT=0 LD_PRELOAD=$shim "$orvanec" "$input" 2>&1 >/dev/null |
            sed -n 's/^allocations: //p')
    [ -n "$total" ] && [ "$total" -gt 0 ] || { echo "alloc test: the shim counted nothing" >&2; exit 1; }
    absorbed=0 diagnosed=0 after_rows=0
    for ((n = 1; n <= total; n++)); do
        status=0
        ORVANE_FAIL_AT=$n LD_PRELOAD=$shim "$orvanec" "$input" >"$work/out" 2>"$work/err" || status=$?
        written=$(wc -c <"$work/out")
        if [ "$status" = 1 ] && [ "$(cat "$work/err")" = "orvanec: out of memory" ] &&
           cmp -s -n "$written" "$work/out" "$work/expected.out"; then
            diagnosed=$((diagnosed + 1))
            [ "$written" = 0 ] || after_rows=$((after_rows + 1))
        elif [ "$status" = 0 ] && [ ! -s "$work/err" ] && cmp -s "$work/out" "$work/expected.out"; then
            absorbed=$((absorbed + 1))
        else
            failed=$((failed + 1))
            echo "alloc test: $input, failing allocation $n of $total: status $status, stderr: $(head -c 300 "$work/err")" >&2
        fi
    done
    echo "alloc test: $input: $total allocations; $diagnosed runs ended out of memory" \
         "($after_rows after writing rows), $absorbed absorbed the failure"
    [ "$diagnosed" -gt 0 ] || failed=$((failed + 1))
done
[ "$after_rows" -gt 0 ] || { echo "alloc test: no failure came after the first rows" >&2; exit 1; }
[ "$failed" = 0 ]
