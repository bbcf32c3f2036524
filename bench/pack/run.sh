#!/bin/bash
# Packing a real documentation folder (Debian's python3.11-doc HTML, its
# symlinks resolved) against zip -r -6 -q of the same folder: time and size.
#   bench/pack/run.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:-build/default}" && pwd)"
src=/usr/share/doc/python3.11/html
pack="$build/tools/folioquay-pack"
if [ ! -d "$src" ]; then
  echo "bench/pack: $src is missing (apt-get install python3.11-doc)" >&2
  exit 1
fi
work="$(mktemp -d /tmp/folioquay-bench-pack.XXXXXX)"
trap 'rm -rf "$work"' EXIT
# Warm the page cache so both read from memory.
tar -chf /dev/null -C "$src" . 2>/dev/null || true

# On four cores, as the target is set for (fewer when the machine has fewer).
cores=$(( $(nproc) < 4 ? $(nproc) : 4 ))
pin=(taskset -c "0-$((cores - 1))")
runs=5
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
spread() { sort -g | awk '{ a[NR] = $1 } END { printf "%.3f-%.3f", a[1], a[NR] }'; }
timed() { # command... -> seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
# The three are taken in turn, run after run, so that a change in the
# machine's load falls on all of them alike.
: >"$work/ours"; : >"$work/unchecked"; : >"$work/theirs"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq $runs); do
  rm -f "$work/py.book"
  timed "${pin[@]}" "$pack" "$src" -o "$work/py.book" 2>/dev/null >>"$work/ours"
  rm -f "$work/py.book"
  timed "${pin[@]}" "$pack" --no-link-check "$src" -o "$work/py.book" >>"$work/unchecked"
  rm -f "$work/py.zip"
  (cd "$src" && timed "${pin[@]}" zip -r -6 -q "$work/py.zip" .) >>"$work/theirs"
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
ours=$(median <"$work/ours")
unchecked=$(median <"$work/unchecked")
theirs=$(median <"$work/theirs")
# Each run's ratio, for the range.
ratios=$(paste "$work/ours" "$work/theirs" | awk '{ print $1 / $2 }' | spread)
files=$(find -L "$src" -type f ! -path '*/.*' | wc -l)
book_size=$(stat -c %s "$work/py.book")
zip_size=$(stat -c %s "$work/py.zip")
printf 'pack %s (%d files, %d cores): folioquay-pack %.3f s, zip -r -6 -q %.3f s -> time ratio %.2fx (target <= 0.5x)\n' \
  "$src" "$files" "$cores" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
printf '  medians of %d runs; the ratio run by run: %s; folioquay-pack %s s, zip %s s\n' \
  "$runs" "$ratios" "$(spread <"$work/ours")" "$(spread <"$work/theirs")"
printf '  without the link check (--no-link-check): %.3f s -> time ratio %.2fx\n' \
  "$unchecked" "$(echo "$unchecked / $theirs" | bc -l)"
printf '  yardstick: %s -r -6 -q (one thread, deflate level 6), folioquay-pack with one worker a core it may run on (%d), both pinned to cores 0-%d (taskset) of %d, %d interleaved runs, page cache warm; load average %s before, %s after\n' \
  "$(zip -v | sed -n 2p | awk '{ print $3, $4 }')" "$cores" "$((cores - 1))" "$(nproc)" "$runs" "$load_before" "$load_after"
printf 'sizes: book %d bytes, zip %d bytes -> size ratio %.3fx (target <= 1x)\n' \
  "$book_size" "$zip_size" "$(echo "$book_size / $zip_size" | bc -l)"
