#!/usr/bin/python3
"""The reader's start-up on books of 1 000, 100 000 and 1 000 000 pages: the
time from exec to the first completed document and the UI process's
resident memory once the page is up, each against the 1 000-page book's,
in interleaved rounds (medians). Runs under an X display.

    scale.py --reader R --books B1000 B100000 B1000000 [--rounds N]
"""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import machine, measure  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True)
    parser.add_argument("--books", nargs=3, required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--settle", type=float, default=1.5)
    args = parser.parse_args()
    sizes = (1000, 100000, 1000000)
    runs = {n: [] for n in sizes}
    load_before = machine()
    for book in args.books:  # warms the file cache
        measure([args.reader, book], 0)
    for _ in range(args.rounds):
        for n, book in zip(sizes, args.books):
            runs[n].append(measure([args.reader, book], args.settle))
    base_t = statistics.median(r[0] for r in runs[1000])
    base_m = statistics.median(r[1] for r in runs[1000])
    print("reader start-up to first document complete by book size (median of %d interleaved rounds; the "
          "yardstick is the same reader on the 1000-page book, painting as it does by default; %s before, %s "
          "after):" % (args.rounds, load_before, machine().split(", ", 1)[1]))
    for n in sizes:
        t = statistics.median(r[0] for r in runs[n])
        m = statistics.median(r[1] for r in runs[n])
        print("  %7d pages: %7.1f ms (%.2fx the 1000-page book; target <= 1.10x), UI process %7d KiB "
              "(+%d KiB; target <= +32 MiB at 1M)" % (n, t * 1000, t / base_t, m, m - base_m))
    return 0


if __name__ == "__main__":
    sys.exit(main())
