#!/usr/bin/python3
"""The reader and the minimal WebKitGTK program walking the same chain of
pages, alternately: the time per page from the first page's completed
document to the last one's (the trace line each prints with
FOLIOQUAY_TRACE=1, stamped with the monotonic clock). Runs under an X
display (see tests/gui/run-with-display.sh).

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


def walk(command, pages, timeout=120.0):
    """Milliseconds per page over the chain: (last - first) / (pages - 1)."""
    home = tempfile.mkdtemp(prefix="folioquay-chain-")
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "FOLIOQUAY_TRACE": "1",
        "NO_AT_BRIDGE": "1",
    })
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
        return (stamps[-1] - stamps[0]) * 1000 / (pages - 1)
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
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    commands = {"reader": [args.reader, args.book], "minimal": [args.minimal, os.path.abspath(args.page)]}
    runs = {"reader": [], "minimal": []}
    for name in ("minimal", "reader"):  # warms the file cache for both
        walk(commands[name], args.pages)
    for _ in range(args.rounds):
        for name in ("reader", "minimal"):
            runs[name].append(walk(commands[name], args.pages))
    r, m = statistics.median(runs["reader"]), statistics.median(runs["minimal"])
    print("page to page over %d pages of python3.11-doc (median of %d interleaved runs):" % (args.pages, args.rounds))
    print("  reader  %6.1f ms a page  (runs: %s)" % (r, ", ".join("%.1f" % x for x in runs["reader"])))
    print("  minimal %6.1f ms a page  (runs: %s)" % (m, ", ".join("%.1f" % x for x in runs["minimal"])))
    print("  ratio   %6.2f (target <= 0.90)" % (r / m))
    return 0


if __name__ == "__main__":
    sys.exit(main())
