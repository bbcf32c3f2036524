#!/usr/bin/python3
"""A page that takes memory without end: its page process is ended at the
ceiling the reader sets (FOLIOQUAY_WEB_MEMORY_MB here, so the test need not
fill half the machine), and the view's recovery takes over; it is never let
grow far past the ceiling. The page process runs in the engine's sandbox;
where bwrap cannot be found, one line says so and the book still shows.
A book killed while its fonts are installed leaves them behind; the next
reader removes them.

    memory_test.py --reader PATH --books PATH
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
import gui_test as gui  # noqa: E402
from gui_test import Failure, check, wait_for  # noqa: E402

CEILING_MB = 400


def page_process_rss_mb(pid):
    """The largest resident size among the reader's page processes."""
    most = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/status" % entry) as f:
                status = f.read()
        except OSError:
            continue
        if "WebKitWebProces" not in status.split("\n", 1)[0]:
            continue
        rss = [l for l in status.splitlines() if l.startswith("VmRSS:")]
        if rss:
            most = max(most, int(rss[0].split()[1]) // 1024)
    return most


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True)
    parser.add_argument("--books", required=True)
    args = parser.parse_args()
    gui.ARGS = argparse.Namespace(reader=args.reader, shots=None)
    work = tempfile.mkdtemp(prefix="folioquay-memory-")
    gui.WORK = work
    try:
        subprocess.run([args.books, work], check=True)
        os.environ["FOLIOQUAY_WEB_MEMORY_MB"] = str(CEILING_MB)
        reader = gui.Reader(os.path.join(work, "hungry.book"), gui.new_home("hungry"))
        try:
            gui.wait_window("Hungry Book", reader.process.pid)
            reader.wait_trace("document-complete top")
            peak = 0
            deadline = time.monotonic() + 30
            while not reader.traces("process-ended") and time.monotonic() < deadline:
                peak = max(peak, page_process_rss_mb(reader.process.pid))
                time.sleep(0.05)
            ended = reader.traces("process-ended")
            check(ended, "the page process is ended at its ceiling (peak %d MB)" % peak)
            check(ended[0].startswith("process-ended memory-limit"), "ended for its memory: %s" % ended)
            # The engine looks once a second; this page takes 640 MB a second.
            check(peak < CEILING_MB * 3, "the page process stays near its ceiling: %d MB" % peak)
            print("page process ended at its ceiling of %d MB, peak seen %d MB" % (CEILING_MB, peak))
            sandboxed = not any("without the web engine's sandbox" in l for _, l in reader.lines)
        finally:
            reader.kill()
        del os.environ["FOLIOQUAY_WEB_MEMORY_MB"]
        if not sandboxed:
            print("bwrap cannot run here: the sandbox was off", file=sys.stderr)
        # No bwrap on the reader's path.
        empty = os.path.join(work, "no-programs")
        os.makedirs(empty)
        saved = os.environ["PATH"]
        os.environ["PATH"] = empty
        try:
            reader = gui.Reader(os.path.join(work, "pages.book"), gui.new_home("no-sandbox"))
        finally:
            os.environ["PATH"] = saved
        try:
            reader.wait_trace("document-complete top")
            lines = [l for _, l in reader.lines if "sandbox" in l]
            check(len(lines) == 1 and "bwrap is not installed" in lines[0], "one line on the sandbox: %s" % lines)
        finally:
            reader.kill()

        home = gui.new_home("killed")
        fonts = os.path.join(home, "data", "fonts")
        ours = lambda: [f for f in os.listdir(fonts) if f.startswith("__")] if os.path.isdir(fonts) else []
        reader = gui.Reader(os.path.join(work, "fonts-50000-empty.book"), home)
        try:
            reader.wait_trace("document-complete top")
            check(len(ours()) == 256 + 1, "256 fonts and their lock: %d files" % len(ours()))
        finally:
            reader.kill()  # kill -9: nothing of the book's own is run
        check(len(ours()) == 257, "the killed book's fonts are left behind")
        reader = gui.Reader(os.path.join(work, "pages.book"), home)
        try:
            reader.wait_trace("document-complete top")
            check(ours() == [], "the next reader removed them: %s" % ours()[:5])
        finally:
            reader.kill()
    except Failure as e:
        print("FAIL memory: %s" % e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS memory")
    return 0


if __name__ == "__main__":
    sys.exit(main())
