#!/usr/bin/env bash
# What the build refuses, with a message that says why and what to do
# instead: fuzzing without clang, AddressSanitizer with ThreadSanitizer, and
# the header below C++17.
# Usage: refusals_test.sh SOURCE_DIR CXX
set -euo pipefail
source=$1 cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "refusals test: $*" >&2; exit 1; }

# Runs "$@", which must fail, and its output must hold `expected`.
refused() {
    local expected=$1
    shift
    if "$@" >"$work/log" 2>&1; then
        fail "not refused: $*"
    fi
    grep -qF "$expected" "$work/log" || { cat "$work/log" >&2; fail "no clear message for: $*"; }
}

refused "ORVANE_FUZZ needs clang" \
    cmake -S "$source" -B "$work/fuzz-gcc" -DCMAKE_CXX_COMPILER=g++ -DORVANE_FUZZ=ON
refused "and ORVANE_TSAN (ThreadSanitizer) cannot" \
    cmake -S "$source" -B "$work/asan-tsan" -DORVANE_SANITIZE=ON -DORVANE_TSAN=ON
printf '#include <OrvaneCompiler.hpp>\nint main() { return 0; }\n' >"$work/old.cpp"
refused "OrvaneCompiler.hpp needs C++17 or later" \
    "$cxx" -std=c++14 -fsyntax-only -I"$source/include" "$work/old.cpp"
"$cxx" -std=c++17 -fsyntax-only -I"$source/include" "$work/old.cpp" ||
    fail "the header does not compile as C++17"
echo "refusals test: passed"
