#!/bin/bash
# Page to page: the reader walking a chain of 31 pages of a real book
# (Debian's python3.11-doc, packed here), each page going on to the next
# once it has loaded, against the minimal WebKitGTK program (default
# settings, the reader's view size) walking the same files from file:.
# Interleaved runs, medians; the method in full is at the top of chain.py.
# BENCH_CHAIN_ROUNDS sets the rounds (7; at least 5).
#   bench/chain/run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-build/default}" && pwd)"
docs=/usr/share/doc/python3.11/html
[ -d "$docs/library" ] || { echo "bench/chain: $docs is missing (./dev deps installs python3.11-doc)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/make_chain.py" "$docs" "$work/src" 31 >"$work/first"
first="$(cat "$work/first")"
cat >"$work/settings.ini" <<INI
[Book]
Title=Chain
StartPage=/$first
RememberLastPage=false
INI
"$build/tools/folioquay-pack" "$work/src" -o "$work/chain.book" --settings "$work/settings.ini" --skip-broken-links \
    >/dev/null 2>"$work/pack.err" || { cat "$work/pack.err" >&2; exit 1; }
exec /usr/bin/python3 "$here/../../tests/gui/harness.py" -- /usr/bin/python3 "$here/chain.py" \
    --reader "$build/shell/folioquay" --book "$work/chain.book" \
    --minimal "$build/bench/startup/folioquay-bench-minimal-view" \
    --page "$work/src/$first" --pages 31 --rounds "${BENCH_CHAIN_ROUNDS:-7}"
