#!/usr/bin/python3
"""Start-up of the reader against the minimal WebKitGTK program, side by
side in one run: the time from exec to the first completed document (the
trace line each prints with FOLIOQUAY_TRACE=1, stamped with the system's
monotonic clock) and the resident memory of the UI process once the page is
up. Runs under an X display (see tests/gui/harness.py).

    compare.py --reader R --book B --minimal M --page FILE [--rounds N]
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
import time


def bench_env(home, base=None):
    """The environment of a measured program (base, else this one's) with
    its HOME and XDG folders under home and the reader's trace on."""
    env = dict(os.environ if base is None else base)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "FOLIOQUAY_TRACE": "1",
        "NO_AT_BRIDGE": "1",
    })
    return env


def start(command, home):
    env = bench_env(home)
    began = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    return began, process


def measure(command, settle, timeout=30.0):
    """Seconds from exec to the first document complete, and the RSS in KiB
    `settle` seconds later."""
    home = tempfile.mkdtemp(prefix="folioquay-bench-")
    began, process = start(command, home)
    found = threading.Event()
    stamp = []

    def collect():
        for line in process.stderr:
            m = re.match(r"folioquay: trace: document-complete top \S+ t=(\d+\.\d+)", line)
            if m and not stamp:
                stamp.append(float(m.group(1)))
                found.set()

    threading.Thread(target=collect, daemon=True).start()
    try:
        if not found.wait(timeout):
            raise RuntimeError("no document completed: " + " ".join(command))
        time.sleep(settle)
        with open("/proc/%d/status" % process.pid) as f:
            rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
        return stamp[0] - began, rss
    finally:
        process.kill()
        process.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True)
    parser.add_argument("--book", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--page", required=True, help="the book's start page as a file")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--settle", type=float, default=1.5)
    args = parser.parse_args()

    runs = {"reader": [], "minimal": []}
    commands = {"reader": [args.reader, args.book], "minimal": [args.minimal, os.path.abspath(args.page)]}
    measure(commands["minimal"], 0)  # warms the file cache for both
    measure(commands["reader"], 0)
    for _ in range(args.rounds):
        # Alternating, so that a change of the machine's load meets both.
        for name in ("reader", "minimal"):
            runs[name].append(measure(commands[name], args.settle))

    def median(name, i):
        return statistics.median(r[i] for r in runs[name])

    t_reader, t_minimal = median("reader", 0), median("minimal", 0)
    m_reader, m_minimal = median("reader", 1), median("minimal", 1)
    print("start-up to first document complete (median of %d):" % args.rounds)
    print("  reader  %7.1f ms" % (t_reader * 1000))
    print("  minimal %7.1f ms" % (t_minimal * 1000))
    print("  ratio   %7.2f (target <= 1.20)" % (t_reader / t_minimal))
    print("resident memory of the UI process:")
    print("  reader  %7d KiB" % m_reader)
    print("  minimal %7d KiB" % m_minimal)
    print("  ratio   %7.2f (target <= 1.20)" % (m_reader / m_minimal))
    return 0


if __name__ == "__main__":
    sys.exit(main())
