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
# checking every page against unzip -tq (interleaved, medians). Each check
# is timed from its spawn to its exit by the driver below, with nothing
# else in the interval (no shell, no clock process).
books=()
for n in 1000 100000 1000000; do
  book="$("$bench" --scale "$n")"
  books+=("$n=$book")
  for _ in $(seq "$rounds"); do
    echo "open $n $("$bench" --open "$book")" >>"$scale"
  done
done
/usr/bin/python3 - "$inspect" "$rounds" "${books[@]}" >>"$scale" <<'PY'
import os, sys, time
inspect, rounds, books = sys.argv[1], int(sys.argv[2]), [a.split("=", 1) for a in sys.argv[3:]]
null = os.open(os.devnull, os.O_WRONLY)
def timed(argv):
    t0 = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
    os.waitpid(pid, 0)
    return time.perf_counter() - t0
for n, book in books:
    ours, theirs = [inspect, "check", book], ["/usr/bin/unzip", "-tq", book + ".zip"]
    timed(ours), timed(theirs)  # the files in the page cache
    # Small books take a few milliseconds: more rounds for a steady median.
    for _ in range(rounds * (8 if int(n) <= 1000 else 1)):
        print("check %s %.6f %.6f" % (n, timed(ours), timed(theirs)))
PY

/usr/bin/python3 - "$out" "$rss" "$scale" <<'PY'
import json, os, statistics, subprocess, sys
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
        checks.setdefault(int(n), []).append(tuple(float(x) for x in rest.split()))
med = lambda xs: statistics.median(xs)
base = med(o["first_page_ms"] for o in opens[1000])
for n in sorted(opens):
    o = opens[n]
    first = med(x["first_page_ms"] for x in o)
    print("open + first page, %7d pages (fresh process, median of %d): open %.2f ms, first page served at %.2f ms "
          "(%.2fx the 1000-page book), +%d KiB resident" % (
              n, len(o), med(x["open_ms"] for x in o), first, first / base, med(x["rss_kib"] for x in o)))
unzip = subprocess.run(["/usr/bin/unzip", "-v"], capture_output=True, text=True).stdout.splitlines()[0]
print("inspect check against %s -tq: a zip of the same files with the same deflate data, each a fresh "
      "process spawned by the driver and timed to its exit, alternating, medians; %d cores, load average %s" % (
          unzip.split(" of ")[0], os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3])))
for n in sorted(checks):
    c = checks[n]
    ours, theirs = med(x[0] for x in c), med(x[1] for x in c)
    target = "<= 1.0x" if n <= 1000 else "<= 0.8x at 1M" if n >= 1000000 else "<= 1.0x"
    print("inspect check, %7d pages: %.4f s, unzip -tq of the same files %.4f s (median of %d); ratio %.2fx "
          "(target %s)" % (n, ours, theirs, len(c), ours / theirs, target))
PY
