#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the embedding examples
# against the installed CMake package and against pkg-config (as C++17, which
# is all the header asks for) and runs both, then puts the static library into
# a shared object and runs a program through it.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR CXX [EXTRA_FLAGS]
set -euo pipefail
build=$1 source=$2 cxx=$3 flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/orvanec" || fail "orvanec was not installed"

cmake -S "$source/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/example" >/dev/null

pcdir=$(dirname "$(find "$work/prefix" -name orvane.pc)")
# shellcheck disable=SC2046,SC2086
pkgconfig() { PKG_CONFIG_PATH=$pcdir pkg-config "$@" orvane; }
"$cxx" -std=c++17 $flags "$source/examples/parse_decls.cpp" -o "$work/parse_decls_pc" \
    $(pkgconfig --cflags --libs)

# The host's front-end half goes into a shared object; its main links that.
"$cxx" -std=c++17 $flags -shared -fPIC "$source/tests/host/host.cpp" -o "$work/libhost.so" \
    $(pkgconfig --cflags --libs)
"$cxx" $flags "$source/tests/host/host_main.cpp" -o "$work/host" -L"$work" -lhost -Wl,-rpath,"$work"
[ "$("$work/host")" = "host main: 5 tokens" ] || fail "the program through the shared object failed"

printf 'var count : 4;\nvar y : 8;' >"$work/decls.orv"
printf 'var x : 8' >"$work/broken.orv"
printf 'var a : 4;\n  var c z 8;' >"$work/stops.orv"
printf 'var x :' >"$work/no_size.orv"
expected=$'Defined variable \'count\' with size 4 bytes.\nDefined variable \'y\' with size 8 bytes.'
broken=$'Defined variable \'x\' with size 8 bytes.\nSyntax Error: Expected \';\', but found \'EOF\''

for program in "$work/example/parse_decls" "$work/parse_decls_pc"; do
    out=$("$program" "$work/decls.orv") || fail "$program: status $? on good input"
    [ "$out" = "$expected" ] || fail "$program printed: $out"

    status=0; out=$("$program" "$work/broken.orv" 2>"$work/err") || status=$?
    [ "$status" = 1 ] || fail "$program: status $status after a syntax error"
    [ "$out" = "$broken" ] || fail "$program printed: $out"
    # One error, two places: the parser's own line on standard output, the
    # same words at the place it stopped on standard error.
    [ "$(cat "$work/err")" = "$work/broken.orv:1:10: syntax error: Expected ';', but found 'EOF'" ] ||
        fail "$program: the syntax error was placed as: $(cat "$work/err")"
    "$program" "$work/stops.orv" >/dev/null 2>"$work/err" && fail "$program: status 0 after a syntax error"
    [ "$(cat "$work/err")" = "$work/stops.orv:2:9: syntax error: Expected ':', but found 'z'" ] ||
        fail "$program: the syntax error was placed as: $(cat "$work/err")"
    status=0; out=$("$program" "$work/no_size.orv" 2>"$work/err") || status=$?
    [ "$status" = 1 ] && [ "$out" = "Syntax Error: Expected 'specific type', but found 'EOF'" ] ||
        fail "$program on a declaration without a size: status $status, printed: $out"
    [ "$(cat "$work/err")" = "$work/no_size.orv:1:8: syntax error: Expected 'specific type', but found 'EOF'" ] ||
        fail "$program: the syntax error was placed as: $(cat "$work/err")"

    # A name with a line feed and an escape byte is quoted, bytes escaped.
    odd=$'odd\n\033.orv'
    cp "$work/broken.orv" "$work/$odd"
    "$program" "$work/$odd" >/dev/null 2>"$work/err" && fail "$program: status 0 after a syntax error"
    [ "$(cat "$work/err")" = "'$work/odd'\$'\\n\\033''.orv':1:10: syntax error: Expected ';', but found 'EOF'" ] ||
        fail "$program: an odd name was written as: $(cat -v "$work/err")"
    status=0; err=$("$program" "$work/missing.orv" 2>&1 >/dev/null) || status=$?
    [ "$status" != 0 ] || fail "$program: status 0 for a missing file"
    # The library's diagnostic names the program it runs in.
    [ "$err" = "$(basename "$program"): cannot read '$work/missing.orv': No such file or directory" ] ||
        fail "$program: diagnostic was: $err"
done

counts=$("$work/example/count_tokens" "$work/decls.orv" | tr -s ' ')
[ "$counts" = $'OPERATOR 4\nKEYWORD 2\nIDENTIFIER 2\nNUMBER 2\ntotal 10' ] ||
    fail "the stream example counted: $counts"

"$work/prefix/bin/orvanec" "$work/decls.orv" | grep -q '^\[0x0080\] | KEYWORD      | var$' ||
    fail "the installed orvanec did not report the declarations"
echo "install test: passed"
