#!/usr/bin/python3
"""Page to page: the reader and the minimal WebKitGTK program walking the
same chain of pages. Runs under an X display (tests/gui/harness.py).

Method:
- Same content: the reader's book is packed from the very folder the
  minimal program reads through file: URLs (make_chain.py); each page of the
  chain goes on to the next from its load event (setTimeout 0).
- Same moment: "loaded" is the view's load-finished signal in the program's
  own process for both (the trace line "document-complete top URL t=..."
  that each prints with FOLIOQUAY_TRACE=1, stamped with the monotonic
  clock); a walk's figure is (last page's - first page's) / (pages - 1), so
  start-up is left out.
- Same view size: each page hands its viewport size to the next page's
  address (its fragment); the reader walks first, its view size is given to
  the minimal program, and every walk's size is checked against it.
- Same settings: the minimal program keeps every engine default (it only
  makes a window and a view); the environment of both is the bench's, less
  any WEBKIT_* variable, each in a new home, cache and data folder.
- Fair order: one warm-up walk of each (the file cache), then rounds in
  which every program walks once, interleaved; medians over the rounds
  (at least 5).
- Reference rows: the bare program with its pages painted on the
  processor (as the reader paints them where there is no GPU), which shows
  what the reader's own road costs beside the engine's painting.

    chain.py --reader R --book B --minimal M --page FILE --pages N [--rounds K]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))
from compare import PAINT_ON_PROCESSOR, bench_env, machine  # noqa: E402


def walk(command, pages, extra_env=None, timeout=120.0):
    """(milliseconds per page over the chain, the viewport sizes seen)."""
    home = tempfile.mkdtemp(prefix="folioquay-chain-")
    env = bench_env(home, {k: v for k, v in os.environ.items() if not k.startswith("WEBKIT_")})
    env.update(extra_env or {})
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    seen = {}
    done = threading.Event()

    def collect():
        for line in process.stderr:
            m = re.match(r"folioquay: trace: document-complete top (\S+) t=(\d+\.\d+)", line)
            if m and m.group(1) not in seen:
                seen[m.group(1)] = float(m.group(2))
                if len(seen) == pages:
                    done.set()

    threading.Thread(target=collect, daemon=True).start()
    try:
        if not done.wait(timeout):
            raise RuntimeError("the chain did not finish (%d of %d pages): %s" % (len(seen), pages, command[0]))
        stamps = sorted(seen.values())
        sizes = {m.group(1) for m in (re.search(r"#(\d+x\d+)$", url) for url in seen) if m}
        return (stamps[-1] - stamps[0]) * 1000 / (pages - 1), sizes
    finally:
        process.kill()
        process.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True)
    parser.add_argument("--book", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--pages", type=int, default=31)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    if args.rounds < 5:
        parser.error("at least 5 rounds")

    # The reader first: its view size is the one the minimal program takes.
    _, sizes = walk([args.reader, args.book], args.pages)
    if len(sizes) != 1:
        raise RuntimeError("the reader's view changed size during the chain: %s" % sorted(sizes))
    size = sizes.pop()
    minimal = [args.minimal, os.path.abspath(args.page)] + size.split("x")
    programs = [
        ("reader", [args.reader, args.book], {}),
        ("minimal", minimal, {}),
        ("minimal-cpu", minimal, {PAINT_ON_PROCESSOR: "1"}),
    ]
    load_before = machine()
    for _, command, extra in programs[1:]:  # warms the file cache for them too
        walk(command, args.pages, extra)
    runs = {name: [] for name, _, _ in programs}
    for _ in range(args.rounds):
        for name, command, extra in programs:
            ms, sizes = walk(command, args.pages, extra)
            if sizes != {size}:
                raise RuntimeError("%s showed the pages at %s, the reader at %s" % (name, sorted(sizes), size))
            runs[name].append(ms)
    median = {name: statistics.median(values) for name, values in runs.items()}
    print("page to page over %d pages of python3.11-doc, view %s (median of %d interleaved runs):"
          % (args.pages, size, args.rounds))
    print("  yardstick: bench/startup/MinimalView.cpp (one window, one view, file:, engine defaults), once with "
          "%s=1 (painting on the processor, as the reader paints without a GPU: the fair one) and once with the "
          "engine's default painting; one web process each; %s before, %s after"
          % (PAINT_ON_PROCESSOR, load_before, machine().split(", ", 1)[1]))
    labels = {
        "reader": "reader",
        "minimal": "bare WebKitGTK, file:, defaults",
        "minimal-cpu": "bare, file:, painting on the processor",
    }
    for name, _, _ in programs:
        print("  %-40s %6.1f ms a page  (runs: %s)"
              % (labels[name], median[name], ", ".join("%.1f" % x for x in runs[name])))
    print("  ratio reader / bare-cpu %6.2f (the fair yardstick: the reader's road and additions alone)"
          % (median["reader"] / median["minimal-cpu"]))
    print("  ratio reader / bare     %6.2f (target <= 0.90)" % (median["reader"] / median["minimal"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
