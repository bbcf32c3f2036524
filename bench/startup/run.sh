#!/bin/bash
# Start-up and memory of the reader against the minimal WebKitGTK program,
# on an X display of their own.
#   bench/startup/run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-build/default}" && pwd)"
exec "$here/../../tests/gui/run-with-display.sh" /usr/bin/python3 "$here/compare.py" \
    --reader "$build/shell/folioquay" --book "$build/samples/guide.book" \
    --minimal "$build/bench/startup/folioquay-bench-minimal-view" \
    --page "$build/samples/stage/guide/index.html"
