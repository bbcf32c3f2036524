#!/usr/bin/env bash
# Runs the book benchmarks once and prints each figure as a ratio against its
# reference from the same run.
set -euo pipefail
build="${1:-build/default}"
bench="$build/bench/book/bench_book"
inspect="$build/tools/folioquay-inspect"
rounds="${BENCH_BOOK_ROUNDS:-5}"
out="$(mktemp)"
scale="$(mktemp)"
trap 'rm -f "$out" "$scale"' EXIT
"$bench" --benchmark_format=json --benchmark_min_time=0.5 >"$out"
rss="$("$bench" --rss)"

# Books of 1 000, 100 000 and 1 000 000 small pages, each beside a zip of the
# same files: opening and serving the start page in a fresh process, and
# checking every page against unzip -tq (interleaved, medians).
for n in 1000 100000 1000000; do
  book="$("$bench" --scale "$n")"
  "$inspect" check "$book" >/dev/null; unzip -tq "$book.zip" >/dev/null
  for _ in $(seq "$rounds"); do
    echo "open $n $("$bench" --open "$book")" >>"$scale"
    t0=$(date +%s.%N); "$inspect" check "$book" >/dev/null; t1=$(date +%s.%N)
    unzip -tq "$book.zip" >/dev/null; t2=$(date +%s.%N)
    echo "check $n $t0 $t1 $t2" >>"$scale"
  done
done

/usr/bin/python3 - "$out" "$rss" "$scale" <<'PY'
import json, statistics, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
rss = json.loads(sys.argv[2])
def t(name): return runs[name]["real_time"]
print("open 100000-page book: LoadContainer %.2f ms, pread header+directory %.2f ms, ratio %.2fx (target <= 1.5x)" % (
    t("BM_LoadContainer"), t("BM_PreadHeaderAndDirectory"), t("BM_LoadContainer") / t("BM_PreadHeaderAndDirectory")))
for arg, label in ((20480, "20 KB"), (2097152, "2 MB"), (500001, "500 KB picture (stored)")):
    a, b = t("BM_ExtractPage/%d" % arg), t("BM_PlainInflate/%d" % arg)
    print("ExtractPage %s: %.1f us, plain inflate %.1f us, ratio %.2fx (target <= 1.2x)" % (label, a, b, a / b))
l1, l2, l3 = t("BM_Lookup/1000"), t("BM_Lookup/100000"), t("BM_Lookup/1000000")
print("lookup: 1000 entries %.0f ns, 100000 %.0f ns, 1000000 %.0f ns; 1M/1k ratio %.2fx (target <= 2x)" % (l1, l2, l3, l3 / l1))
c = runs["BM_LoadContainer"]
print("resident memory: +%d KiB after opening, +%d KiB after the first lookup, for a directory of %.0f KiB "
      "(%d pages, file %.0f MiB)" % (rss["opened_kib"], rss["after_lookup_kib"], c["directory_kib"], rss["pages"],
                                      c["file_mib"]))
opens, checks = {}, {}
for line in open(sys.argv[3]):
    kind, n, rest = line.split(" ", 2)
    if kind == "open":
        opens.setdefault(int(n), []).append(json.loads(rest))
    else:
        t0, t1, t2 = (float(x) for x in rest.split())
        checks.setdefault(int(n), []).append((t1 - t0, t2 - t1))
med = lambda xs: statistics.median(xs)
base = med(o["first_page_ms"] for o in opens[1000])
for n in sorted(opens):
    o = opens[n]
    first = med(x["first_page_ms"] for x in o)
    print("open + first page, %7d pages (fresh process, median of %d): open %.2f ms, first page served at %.2f ms "
          "(%.2fx the 1000-page book), +%d KiB resident" % (
              n, len(o), med(x["open_ms"] for x in o), first, first / base, med(x["rss_kib"] for x in o)))
for n in sorted(checks):
    c = checks[n]
    ours, unzip = med(x[0] for x in c), med(x[1] for x in c)
    print("inspect check, %7d pages: %.3f s, unzip -tq of the same files %.3f s; ratio %.2fx (target <= 0.8x at 1M)" % (
        n, ours, unzip, ours / unzip))
PY
