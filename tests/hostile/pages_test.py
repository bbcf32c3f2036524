#!/usr/bin/python3
"""A book's page in the real view asks, by itself and many times in one
click, for downloads, launches of the desktop's opener and printing: by
itself it gets none of them; a click gets one save dialog (a safe proposed
name, nothing written until it is answered), one launch and one print.

    pages_test.py --reader PATH --books PATH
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
import gui_test as gui  # noqa: E402
from gui_test import Failure, check, wait_for  # noqa: E402


def windows(pattern, pid):
    out = gui.run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", pattern,
                  check_status=False)
    return [int(w) for w in out.split()]


def stderr_now(reader):
    with reader.lock:
        return "\n".join(l for _, l in reader.lines)


def files_under(folder, word):
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.join(root, n) for n in names if word in n]
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True)
    parser.add_argument("--books", required=True)
    args = parser.parse_args()
    gui.ARGS = argparse.Namespace(reader=args.reader, shots=None)
    work = tempfile.mkdtemp(prefix="folioquay-pages-")
    gui.WORK = work
    try:
        subprocess.run([args.books, work], check=True)
        home = gui.new_home("pages")
        # The desktop's opener for web addresses: a handler of ours that
        # writes down what it is given.
        launched = os.path.join(home, "launched.txt")
        apps = os.path.join(home, "data", "applications")
        os.makedirs(apps)
        handler = os.path.join(home, "handler.sh")
        with open(handler, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % launched)
        os.chmod(handler, 0o755)
        with open(os.path.join(apps, "test-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Opener\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/http;\n" % handler)
        os.makedirs(os.path.join(home, "config"))
        with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=test-opener.desktop\n")
        os.environ["G_MESSAGES_DEBUG"] = "folioquay"
        reader = gui.Reader(os.path.join(work, "pages.book"), home)
        try:
            window = gui.wait_window("Pages Book", reader.process.pid)
            reader.wait_trace("document-complete top")
            # By itself: one download and five print() calls, all refused.
            wait_for("the download refused", lambda: "did not ask for is cancelled" in stderr_now(reader), 10)
            wait_for("print() refused", lambda: "print() that followed no click" in stderr_now(reader), 10)
            time.sleep(1.0)
            check(not windows("Save File", reader.process.pid), "no save dialog without a click")
            check(not reader.traces("print-"), "nothing printed without a click")

            # One click: thirty downloads, 26 windows, five print() calls.
            gui.run("xdotool", "windowactivate", "--sync", str(window), check_status=False)
            gui.click(*gui.window_centre(window))
            dialog = wait_for("the save dialog", lambda: windows("Save File", reader.process.pid), 15)
            wait_for("one launch", lambda: os.path.exists(launched), 15)
            time.sleep(1.5)
            with open(launched) as f:
                lines = f.read().split()
            check(lines == ["http://example.com/0"], "one launch for one click: %s" % lines)
            check(len(windows("Save File", reader.process.pid)) == 1, "one save dialog at a time")
            check(len(reader.traces("print-")) == 1, "one print for one click: %s" % reader.traces("print-"))
            m = re.search(r'the save dialog proposes "([^"]*)"', stderr_now(reader))
            check(m, "the proposed name is logged: " + stderr_now(reader)[-2000:])
            name = m.group(1)
            check("/" not in name and not name.startswith(".") and not re.search(r"[\x00-\x1f]", name),
                  "a safe proposed name: %r" % name)
            check(not files_under(home, "name.sh"), "nothing written before the dialog is answered")
            # Cancelled: nothing written.
            gui.run("xdotool", "windowactivate", "--sync", str(dialog[0]), check_status=False)
            gui.run("xdotool", "key", "Escape")
            wait_for("the dialog to close", lambda: not windows("Save File", reader.process.pid), 10)
            time.sleep(0.5)
            check(not files_under(home, "name.sh"), "a cancelled download writes nothing")

            # Another click, and the proposed name taken: the file is saved.
            time.sleep(1.0)
            # A click on a window that has just got its focus back can be taken
            # by the window manager; the page is clicked until it answers.
            gui.run("xdotool", "windowactivate", "--sync", str(window), check_status=False)
            dialog = None
            for _ in range(4):
                gui.click(*gui.window_centre(window))
                try:
                    dialog = wait_for("the save dialog again", lambda: windows("Save File", reader.process.pid), 5)
                    break
                except Failure:
                    continue
            check(dialog, "a second click brings the save dialog again")
            gui.run("xdotool", "windowactivate", "--sync", str(dialog[0]), check_status=False)
            time.sleep(0.3)
            gui.run("xdotool", "key", "Return")
            saved = wait_for("the saved file", lambda: [f for f in files_under(home, name)
                                                        if open(f).read() == "the file's bytes\n"], 15)
            check(len(saved) == 1, "one file saved: %s" % saved)
            gui.close_window(window)
            reader.wait_exit()
        finally:
            reader.kill()
    except Failure as e:
        print("FAIL pages: %s" % e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS pages")
    return 0


if __name__ == "__main__":
    sys.exit(main())
