#!/usr/bin/env bash
# Runs the book benchmarks once and prints each figure as a ratio against its
# reference from the same run.
set -euo pipefail
build="${1:-build/default}"
out="$(mktemp)"
"$build/bench/book/bench_book" --benchmark_format=json --benchmark_min_time=0.5 >"$out"
rss="$("$build/bench/book/bench_book" --rss)"
/usr/bin/python3 - "$out" "$rss" <<'PY'
import json, sys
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
PY
rm -f "$out"
