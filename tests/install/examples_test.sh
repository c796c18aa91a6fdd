#!/bin/sh
# Runs examples/run-examples with one build of the program and compares every copy it
# made with its expected copy in examples/expected/, byte for byte; the example files
# themselves must come out of it unchanged.
#   examples_test.sh PROGRAM SOURCE_DIR
set -u
program=$1 source=$2
examples=$source/examples

work=$(mktemp -d "${TMPDIR:-/tmp}/tvr-examples.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cp -R "$examples/files" "$work/before"
TVR=$program bash "$examples/run-examples" "$work/out" >"$work/log" 2>&1 </dev/null ||
    { cat "$work/log" >&2; fail "run-examples failed with $program"; }

# The same files, temporary and hidden ones included, and nothing else.
(cd "$examples/expected" && find . -type f | sort) >"$work/expected.list"
(cd "$work/out" && find . ! -type d | sort) >"$work/made.list"
cmp -s "$work/expected.list" "$work/made.list" ||
    { diff "$work/expected.list" "$work/made.list" >&2; fail "the copies made are not the copies expected"; }
status=0
while read -r name; do
    if ! cmp "$examples/expected/$name" "$work/out/$name" >&2; then
        echo "FAIL: out/${name#./} differs from examples/expected/${name#./}" >&2
        status=1
    fi
done <"$work/expected.list"
[ $status -eq 0 ] || { cat "$work/log" >&2; exit 1; }

diff -r "$work/before" "$examples/files" >&2 || fail "the example files were changed"
echo "every copy as expected, with $program"
