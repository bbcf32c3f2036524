#!/bin/bash
# Start-up and memory of the reader against the minimal WebKitGTK program,
# on an X display of their own.
#   bench/startup/run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-build/default}" && pwd)"
/usr/bin/python3 "$here/../../tests/gui/harness.py" -- /usr/bin/python3 "$here/compare.py" \
    --reader "$build/shell/folioquay" --book "$build/samples/guide.book" \
    --minimal "$build/bench/startup/folioquay-bench-minimal-view" \
    --page "$build/samples/stage/guide/index.html"
# The same reader on books of 1 000, 100 000 and 1 000 000 pages.
books=()
for n in 1000 100000 1000000; do books+=("$("$build/bench/book/bench_book" --scale "$n")"); done
exec /usr/bin/python3 "$here/../../tests/gui/harness.py" -- /usr/bin/python3 "$here/scale.py" \
    --reader "$build/shell/folioquay" --books "${books[@]}" --rounds "${BENCH_SCALE_ROUNDS:-5}"
