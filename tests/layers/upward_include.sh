#!/bin/sh
# Compiles a header of a library and then a header of a layer above it with
# that library's include roots: the first must compile, the second must not
# be found.
#   upward_include.sh CXX OWN-HEADER UPWARD-HEADER -I... 
set -u
cxx=$1 own=$2 upward=$3
shift 3
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include "%s"\n' "$own" > "$probe/own.cpp"
if ! "$cxx" -std=c++20 -fsyntax-only "$@" "$probe/own.cpp" 2> "$probe/own.log"; then
    cat "$probe/own.log"
    echo "FAIL: $own does not compile with these include roots"
    exit 1
fi
printf '#include "%s"\n#include "%s"\n' "$own" "$upward" > "$probe/upward.cpp"
if "$cxx" -std=c++20 -fsyntax-only "$@" "$probe/upward.cpp" 2> "$probe/upward.log"; then
    echo "FAIL: $upward compiles from below"
    exit 1
fi
if ! grep -q -e "$upward: No such file" -e "'$upward' file not found" "$probe/upward.log"; then
    cat "$probe/upward.log"
    echo "FAIL: $upward failed for another reason than not being found"
    exit 1
fi
echo "ok: $upward is not found from $own"
