#!/usr/bin/python3
"""Hostile books against the real reader: each book of at most 10 MB opens
(its first page, or its opening message, on screen) or is refused ("Invalid
eBook") within the time and the peak resident memory allowed, measured with
/usr/bin/time -v. The time checked is the reader's processor time until
then (user and system), which other work on the machine does not stretch;
the time on the clock is shown beside it.

    hostile_test.py --reader PATH --books PATH
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
import gui_test  # noqa: E402
from gui_test import Failure, check, wait_for, windows_named  # noqa: E402

SECONDS = 2.0
PEAK_MB = 300

# Book, what shows when it has opened or been refused.
CASES = [
    ("skin-30000", "Invalid eBook"),
    ("skin-60000", "Invalid eBook"),
    ("splash-30000", "Invalid eBook"),
    ("icon-30000", "Invalid eBook"),
    ("skin-buttons-4x8192", "page"),
    ("fonts-30x64MiB", "page"),
    ("fonts-50000-empty", "page"),
    ("title-8MiB", "page"),
    ("message-1.16MB-links", "message"),
    ("toolbar-1990000-buttons", "page"),
    ("fonts-and-pictures-full", "page"),
]


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def measure(reader, book, home, shown):
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
                "XDG_RUNTIME_DIR": os.path.join(home, "runtime"), "FOLIOQUAY_TRACE": "1", "NO_AT_BRIDGE": "1"})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    stats = os.path.join(home, "time.txt")
    log = open(os.path.join(home, "stderr.txt"), "w")
    start = time.monotonic()
    timer = subprocess.Popen(["/usr/bin/time", "-v", "-o", stats, reader, book], env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=log)
    try:
        pid = wait_for("the reader", lambda: (children(timer.pid) or [None])[0], 10, 0.01)

        def opened():
            text = open(os.path.join(home, "stderr.txt")).read()
            if shown == "Invalid eBook":
                return windows_named("Invalid eBook", pid)
            if shown == "message":
                return "trace: opening-message" in text and len(windows_named("Message Book", pid)) > 1
            return "trace: document-complete top" in text
        wait_for("the book to open or be refused", opened, 30, 0.02)
        elapsed = time.monotonic() - start
        os.kill(pid, 9)
        timer.wait(10)
    finally:
        if timer.poll() is None:
            timer.kill()
        log.close()
    text = open(stats).read()
    peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    cpu = sum(float(re.search(r"%s time \(seconds\): ([0-9.]+)" % kind, text).group(1)) for kind in ("User", "System"))
    return elapsed, cpu, peak_kb / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True)
    parser.add_argument("--books", required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="folioquay-hostile-")
    failures = []
    try:
        subprocess.run([args.books, work], check=True)
        for name, shown in CASES:
            book = os.path.join(work, name + ".book")
            size_mb = os.path.getsize(book) / 1e6
            home = os.path.join(work, "home-" + name)
            os.makedirs(home)
            try:
                elapsed, cpu, peak = measure(args.reader, book, home, shown)
            except Failure as e:
                failures.append("%s: %s" % (name, e))
                continue
            ok = cpu <= SECONDS and peak <= PEAK_MB and size_mb <= 10
            print("%-26s %5.2f MB book: %-13s in %.2f s of processor time (%.2f s on the clock), peak %.0f MB%s" % (
                name, size_mb, shown, cpu, elapsed, peak, "" if ok else "  <-- over the limit"))
            if not ok:
                failures.append(name)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("FAIL: " + "; ".join(failures), file=sys.stderr)
        return 1
    print("PASS hostile books")
    return 0


if __name__ == "__main__":
    sys.exit(main())
