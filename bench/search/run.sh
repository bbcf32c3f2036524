#!/bin/bash
# The search index: building it for a real documentation folder (Debian's
# python3.11-doc HTML) against folioquay-pack packing the same folder, both
# on four cores; the time a search takes as its words are typed a letter at
# a time on that book and on a book of 10^6 pages; the index's size against
# the book's.
#   bench/search/run.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:-build/default}" && pwd)"
src=/usr/share/doc/python3.11/html
pack="$build/tools/folioquay-pack"
bench="$build/bench/search/search_bench"
if [ ! -d "$src" ]; then
  echo "bench/search: $src is missing (apt-get install python3.11-doc)" >&2
  exit 1
fi
work="$(mktemp -d /tmp/folioquay-bench-search.XXXXXX)"
trap 'rm -rf "$work"' EXIT
tar -chf /dev/null -C "$src" . 2>/dev/null || true

cores=$(( $(nproc) < 4 ? $(nproc) : 4 ))
pin=(taskset -c "0-$((cores - 1))")
runs=5
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
timed() { # command... -> seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
field() { /usr/bin/python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }

"$pack" "$src" -o "$work/py.book" 2>/dev/null
: >"$work/pack"; : >"$work/index"
# Taken in turn, run after run, so a change in the machine's load falls on
# both alike.
for _ in $(seq $runs); do
  rm -f "$work/again.book"
  timed "${pin[@]}" "$pack" "$src" -o "$work/again.book" 2>/dev/null >>"$work/pack"
  line=$("${pin[@]}" "$bench" --build "$work/py.book" "$work/index-py" 2>/dev/null)
  field "$line" seconds >>"$work/index"
done
packed=$(median <"$work/pack")
indexed=$(median <"$work/index")
printf 'index python3.11-doc (%s pages, %d cores): index build %.3f s, folioquay-pack of the folder %.3f s -> time ratio %.2fx (target <= 1.0x)\n' \
  "$(field "$line" pages)" "$cores" "$indexed" "$packed" "$(echo "$indexed / $packed" | bc -l)"
printf '  medians of %d runs; yardstick: folioquay-pack %s -o BOOK (link check on, zlib default level, its own threads), pinned with taskset -c 0-%d\n' \
  "$runs" "$src" "$((cores - 1))"
index_bytes=$(field "$line" index_bytes); book_bytes=$(field "$line" book_bytes)
printf 'index size: %d bytes, book %d bytes -> size ratio %.3fx (target <= 0.5x)\n' \
  "$index_bytes" "$book_bytes" "$(echo "$index_bytes / $book_bytes" | bc -l)"

typed=$("$bench" --type "$work/py.book" "$work/index-py" defaultdict "context manager" asyncio.gather f-string \
  __slots__ '"with statement"' os.path.join 2>/dev/null)
printf 'search as you type, python3.11-doc (%s searches, 50 hits each at most): median %.2f ms (target <= 20 ms), p99 %.2f ms (target <= 100 ms)\n' \
  "$(field "$typed" queries)" "$(field "$typed" median_ms)" "$(field "$typed" p99_ms)"

pages=${BENCH_SEARCH_PAGES:-1000000}
"$bench" --make "$work/large.book" "$pages" >/dev/null
large=$("$bench" --build "$work/large.book" "$work/index-large" 2>/dev/null)
typed=$("$bench" --type "$work/large.book" "$work/index-large" 2>/dev/null)
printf 'search as you type, %d-page book (%s searches of common to rare words): median %.2f ms (target <= 100 ms), p99 %.2f ms; built in %.1f s, index %.0f MiB for a %.0f MiB book\n' \
  "$pages" "$(field "$typed" queries)" "$(field "$typed" median_ms)" "$(field "$typed" p99_ms)" \
  "$(field "$large" seconds)" "$(echo "$(field "$large" index_bytes) / 1048576" | bc -l)" \
  "$(echo "$(field "$large" book_bytes) / 1048576" | bc -l)"
