#!/usr/bin/python3
"""Start-up of the reader against the minimal WebKitGTK program, side by
side in one run: the time from exec to the first completed document (the
trace line each prints with FOLIOQUAY_TRACE=1, stamped with the system's
monotonic clock) and the resident memory of the UI process once the page is
up. The fair yardstick is the bare view painting on the processor
(WEBKIT_SKIA_ENABLE_CPU_RENDERING=1), as the reader paints where there is
no GPU; the bare view with the engine's default painting is shown beside
it. Runs under an X display (see tests/gui/harness.py).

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


PAINT_ON_PROCESSOR = "WEBKIT_SKIA_ENABLE_CPU_RENDERING"


def machine():
    """The machine's cores and load average, for the line beside a ratio."""
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    return "%d cores, load average %s" % (os.cpu_count(), load)


def start(command, home, extra_env=None):
    env = bench_env(home, {k: v for k, v in os.environ.items() if not k.startswith("WEBKIT_")})
    env.update(extra_env or {})
    began = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    return began, process


STEPS = ("port", "server-start", "main-window active")


def measure(command, settle, timeout=30.0, extra_env=None, steps=None):
    """Seconds from exec to the first document complete, and the RSS in KiB
    `settle` seconds later. With `steps` (a dict), the seconds from exec to
    each of the reader's start-up trace lines in STEPS are appended to it."""
    home = tempfile.mkdtemp(prefix="folioquay-bench-")
    began, process = start(command, home, extra_env)
    found = threading.Event()
    stamp = []

    def collect():
        seen = set()
        for line in process.stderr:
            step = re.match(r"folioquay: trace: (.+?)(?: \d+)? t=(\d+\.\d+)$", line)
            if steps is not None and step and step.group(1) in STEPS and step.group(1) not in seen:
                seen.add(step.group(1))
                steps.setdefault(step.group(1), []).append(float(step.group(2)) - began)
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

    minimal = [args.minimal, os.path.abspath(args.page)]
    programs = [
        ("reader", [args.reader, args.book], {}),
        ("minimal-cpu", minimal, {PAINT_ON_PROCESSOR: "1"}),
        ("minimal", minimal, {}),
    ]
    load_before = machine()
    for _, command, extra in programs:  # warms the file cache for all
        measure(command, 0, extra_env=extra)
    runs = {name: [] for name, _, _ in programs}
    steps = {}
    for _ in range(args.rounds):
        # Interleaved, so that a change of the machine's load meets all.
        for name, command, extra in programs:
            runs[name].append(measure(command, args.settle, extra_env=extra,
                                      steps=steps if name == "reader" else None))

    def median(name, i):
        return statistics.median(r[i] for r in runs[name])

    labels = {
        "reader": "reader",
        "minimal-cpu": "bare view, CPU painting",
        "minimal": "bare view, default painting",
    }
    print("start-up, exec to the first document complete (median of %d interleaved rounds, one window "
          "and one web process each):" % args.rounds)
    print("  yardstick: bench/startup/MinimalView.cpp (one window, one view, the page from file:, engine "
          "defaults) with %s=1, painting on the processor as the reader does without a GPU" % PAINT_ON_PROCESSOR)
    print("  machine: %s before, %s after" % (load_before, machine().split(", ", 1)[1]))
    for name, _, _ in programs:
        print("  %-28s %7.1f ms" % (labels[name], median(name, 0) * 1000))
    print("  the reader's steps from exec (medians): %s" % ", ".join(
        "%s %.1f ms" % ("first page asked for" if step == "port" else step, statistics.median(steps[step]) * 1000)
        for step in STEPS if step in steps))
    print("  ratio reader / bare CPU     %7.2f (target <= 0.80)" % (median("reader", 0) / median("minimal-cpu", 0)))
    print("  ratio reader / bare default %7.2f" % (median("reader", 0) / median("minimal", 0)))
    print("resident memory of the UI process, %.1f s after the first document:" % args.settle)
    for name, _, _ in programs:
        print("  %-28s %7d KiB" % (labels[name], median(name, 1)))
    print("  ratio reader / bare CPU     %7.2f (target <= 1.20)" % (median("reader", 1) / median("minimal-cpu", 1)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
