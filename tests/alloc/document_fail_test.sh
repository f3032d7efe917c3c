#!/usr/bin/env bash
# Fails every allocation of one run of open_document in turn. Each run must
# print what a run without failures prints, or say "no memory: ENOMEM" with
# status 3 (DocumentOpen gave null), or fail to print with status 1, or,
# when the failure hit the reading of the file before any document, status
# 4; never a crash or an exit from inside the front end.
# Usage: document_fail_test.sh OPEN_DOCUMENT SHIM INPUT...
set -euo pipefail
program=$1 shim=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for input in "$@"; do
    "$program" "$input" >"$work/expected.out"
    total=$(ORVANE_FAIL_AT=0 LD_PRELOAD=$shim "$program" "$input" 2>&1 >/dev/null |
            sed -n 's/^allocations: //p')
    [ -n "$total" ] && [ "$total" -gt 0 ] || { echo "document test: the shim counted nothing" >&2; exit 1; }
    refused=0
    for ((n = 1; n <= total; n++)); do
        status=0
        ORVANE_FAIL_AT=$n LD_PRELOAD=$shim "$program" "$input" >"$work/out" 2>"$work/err" || status=$?
        if [ "$status" = 3 ] && [ "$(cat "$work/err")" = "no memory: ENOMEM" ]; then
            refused=$((refused + 1))
        elif [ "$status" = 4 ] || [ "$status" = 1 ] ||
             { [ "$status" = 0 ] && cmp -s "$work/out" "$work/expected.out"; }; then
            :
        else
            failed=$((failed + 1))
            echo "document test: $input, failing allocation $n of $total: status $status, stderr: $(head -c 300 "$work/err")" >&2
        fi
    done
    echo "document test: $input: $total allocations, $refused refused with ENOMEM"
    [ "$refused" -gt 0 ] || failed=$((failed + 1))
done
[ "$failed" = 0 ]
