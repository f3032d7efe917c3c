#!/usr/bin/env bash
# A parent project takes orvanec in with add_subdirectory, has a target of
# its own named main, and builds the embedding example through Orvane::orvane
# as C++17. It must get the library and nothing else: no orvanec tests, no
# warning flags on its own targets.
# Usage: subproject_test.sh SOURCE_DIR CXX [EXTRA_FLAGS]
set -euo pipefail
source=$1 cxx=$2 flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "subproject test: $*" >&2; exit 1; }

mkdir "$work/parent"
cat >"$work/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
add_subdirectory("$source" orvane)
add_executable(main main.cpp)
add_executable(parse_decls "$source/examples/parse_decls.cpp")
target_link_libraries(parse_decls PRIVATE Orvane::orvane)
CMAKE
echo 'int main() { return 0; }' >"$work/parent/main.cpp"

cmake -S "$work/parent" -B "$work/build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$work/build" >/dev/null

printf 'var count : 4;' >"$work/decls.orv"
out=$("$work/build/parse_decls" "$work/decls.orv") || fail "parse_decls failed"
[ "$out" = "Defined variable 'count' with size 4 bytes." ] || fail "parse_decls printed: $out"

tests=$(ctest --test-dir "$work/build" -N | grep -c 'Test *#' || true)
[ "$tests" = 0 ] || fail "the parent got $tests of orvanec's tests"
[ ! -e "$work/build/orvane/orvanec" ] || fail "the parent built the orvanec program"
parent_commands=$(grep '"command"' "$work/build/compile_commands.json" | grep -v "$source/source/") || true
[ -n "$parent_commands" ] || fail "no compile command of the parent's own targets"
if grep -q -E -- '-W(all|extra|pedantic|error)' <<<"$parent_commands"; then
    fail "orvanec's warning flags reached the parent's targets"
fi
echo "subproject test: passed"
