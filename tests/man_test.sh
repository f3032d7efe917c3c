#!/usr/bin/env bash
# The manual page renders without a single groff warning and names the
# project's version.
# Usage: man_test.sh PAGE VERSION
set -euo pipefail
warnings=$(groff -t -man -ww -z "$1" 2>&1)
if [ -n "$warnings" ]; then
    printf 'man test: groff warns:\n%s\n' "$warnings" >&2
    exit 1
fi
grep -q "^\.TH ORVANEC[-A-Z]* 1 .* \"orvanec $2\"" "$1" || { echo "man test: the page is not of version $2" >&2; exit 1; }
echo "man test: passed"
