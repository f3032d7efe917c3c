#!/usr/bin/env bash
# The stream example against the program: for each file, the tokens that
# count_tokens pulls from a stream, kind by kind, are the report's rows.
# Usage: count_tokens_test.sh COUNT_TOKENS ORVANEC FILE...
set -euo pipefail
count_tokens=$1 orvanec=$2
shift 2
for file in "$@"; do
    expected=$("$orvanec" "$file" |
        awk -F' [|] ' '/^\[0x[0-9A-F]+\] [|] / { sub(/ +$/, "", $2); n[$2]++; total++ }
                       END { for (k in n) print k, n[k]; print "total", total + 0 }' | sort)
    got=$("$count_tokens" "$file" | awk '{ print $1, $2 }' | sort)
    if [ "$got" != "$expected" ]; then
        echo "count_tokens on $file gave:"; echo "$got"; echo "the report has:"; echo "$expected"
        exit 1
    fi
done
echo "count_tokens agrees with the report on $# files"
