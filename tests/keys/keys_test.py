#!/usr/bin/python3
"""The browser's keys, the side mouse buttons and the page's zoom, end to
end: the real reader on fixture books, on the X display that
run-with-display.sh made, driven with xdotool (keys after focusing) and read
through the trace lines, the window's caption (which the fixture pages fill
from their own scripts) and the book's state file.

    keys_test.py --reader PATH --fixtures PATH [--shots DIR] CASE

The window helpers are the window tests' own (tests/gui/gui_test.py).
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
import gui_test as gui  # noqa: E402
from gui_test import Failure, check, run, wait_for, client_geometry  # noqa: E402

TITLE = "Keys Book"
GUID = "{F0F0-KEYS-TEST}"

ARGS = None
WORK = None


def fixture(name, start=None):
    path = os.path.join(WORK, "%s%s.book" % (name, start.replace("/", "_") if start else ""))
    if not os.path.exists(path):
        run(ARGS.fixtures, name, path, *([start] if start else []))
    return path


def main_window(reader):
    out = run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(reader.process.pid), "--name",
              "^" + re.escape(TITLE), check_status=False)
    windows = [int(w) for w in out.split()]
    return windows[0] if windows else None


def activate(window):
    run("xdotool", "windowactivate", "--sync", str(window), check_status=False)
    wait_for("the window's focus", lambda: gui.active_window() == window, 10)


def start(name, start_page=None, home=None):
    """The reader on a fixture book, its first page complete and its main
    window active with the focus in the view."""
    reader = gui.Reader(fixture(name, start_page), home or gui.new_home(name))
    window = wait_for("the main window", lambda: main_window(reader), 20)
    reader.wait_trace("document-complete top")
    activate(window)
    reader.wait_trace("server-start")
    return reader, window


def key(*keys):
    run("xdotool", "key", "--clearmodifiers", *keys)


def caption(window):
    return run("xdotool", "getwindowname", str(window)).strip()


def wait_caption(window, wanted, timeout=10.0):
    try:
        return wait_for("the caption %r" % wanted, lambda: caption(window) == TITLE + " - " + wanted, timeout)
    except Failure:
        raise Failure("caption %r, expected %r" % (caption(window), TITLE + " - " + wanted))


class Pages:
    """The top-level documents a reader completed, counted by page."""

    def __init__(self, reader):
        self.reader = reader
        self.port = reader.port()

    def address(self, path):
        return "document-complete top http://127.0.0.1:%d%s" % (self.port, path)

    def count(self, path):
        return len(self.reader.traces(self.address(path)))

    def wait(self, path, count):
        self.reader.wait_trace(self.address(path), count)

    def total(self):
        return len(self.reader.traces("document-complete top"))


# Points of the fixture pages: the text field at the top left, plain page
# beside it, the link to the next page below both.
def field_point(window):
    x, y, w, h = client_geometry(window)
    return x + 100, y + 18


def plain_point(window):
    x, y, w, h = client_geometry(window)
    return x + w - 60, y + 20


def link_point(window):
    x, y, w, h = client_geometry(window)
    return x + w // 2, y + h - 60


def follow_link(reader, pages, window, path):
    """Clicks the page's link until the next page completes; on a loaded
    machine the first click can come before the page's layout."""
    before = pages.count(path)
    for _ in range(4):
        gui.click(*link_point(window))
        try:
            return wait_for("the page %s" % path, lambda: pages.count(path) > before, 5)
        except Failure:
            continue
    raise Failure("the link to %s was not followed" % path)


def mouse_button(window, button):
    x, y = plain_point(window)
    run("xdotool", "mousemove", str(x), str(y), "click", str(button))


def ctrl_wheel(window, button, times=1):
    x, y = plain_point(window)
    run("xdotool", "mousemove", str(x), str(y))
    run("xdotool", "keydown", "ctrl", "click", "--repeat", str(times), str(button), "keyup", "ctrl")


def close(reader, window):
    gui.close_window(window)
    check(reader.wait_exit() == 0, "exit status 0")


def state_file(home):
    return os.path.join(home, "config", "Tessan", "Folioquay", "3.0", "eBooks", GUID, "Configuration.ini")


def stored_zoom(home):
    with open(state_file(home), encoding="utf-8") as f:
        m = re.search(r"^ZoomLevel=(.*)$", f.read(), re.M)
    return m.group(1) if m else None


# ---- cases ----

def case_history():
    """Backspace in a field deletes and stays; outside it goes back one page.
    Alt+Left and Alt+Right, the side buttons 8 and 9, and F5 go back,
    forward and refresh, one step each."""
    reader, window = start("keys")
    try:
        pages = Pages(reader)
        follow_link(reader, pages, window, "/second.html")
        follow_link(reader, pages, window, "/third.html")

        gui.click(*field_point(window))
        key("End")
        key("BackSpace")
        check("field" in reader.wait_trace("backspace ")[-1], "the page says its field has the focus: %s" %
              reader.traces("backspace "))
        wait_caption(window, "Field abcde")
        check(pages.total() == 3, "Backspace in a field goes nowhere: %s" % reader.traces("document-complete top"))

        gui.click(*plain_point(window))
        key("BackSpace")
        check("page" in reader.wait_trace("backspace ", 2)[-1], "outside the field: %s" % reader.traces("backspace "))
        pages.wait("/second.html", 2)

        key("alt+Right")
        pages.wait("/third.html", 2)
        key("alt+Left")
        pages.wait("/second.html", 3)
        mouse_button(window, 8)
        pages.wait("/index.html", 2)
        mouse_button(window, 9)
        pages.wait("/second.html", 4)
        key("F5")
        pages.wait("/second.html", 5)
        visited = [l.split()[2].split(":%d" % pages.port)[1] for l in reader.traces("document-complete top")]
        check(visited == ["/index.html", "/second.html", "/third.html", "/second.html", "/third.html",
                          "/second.html", "/index.html", "/second.html", "/second.html"],
              "one step per key and button: %s" % visited)
        check(len(reader.traces("backspace ")) == 2, "one answer per Backspace: %s" % reader.traces("backspace "))
        close(reader, window)
    finally:
        reader.kill()


def page_width(window):
    m = re.match(re.escape(TITLE) + r" - W(\d+)$", caption(window))
    return int(m.group(1)) if m else None


def wait_width(window, level, full, timeout=10.0):
    """Waits until the page measures itself as the window's width at the
    zoom level (one pixel of rounding either way)."""
    wanted = full / level
    try:
        return wait_for("page width %.1f" % wanted,
                        lambda: (lambda w: w is not None and abs(w - wanted) <= 1.0 and w)(page_width(window)),
                        timeout)
    except Failure:
        raise Failure("page width %s at zoom %s, expected %.1f" % (page_width(window), level, wanted))


def zoom_levels(reader):
    """The zoom levels the reader traced, in order ("zoom 1.1 t=..." lines)."""
    return [l.split()[1] for l in reader.traces("zoom ")]


def case_zoom():
    """Ctrl+plus, Ctrl+minus, Ctrl+0 (main block and keypad) and Ctrl+wheel
    zoom the page in steps from 30 % to 300 %; the plain wheel does not; the
    level is the book's, in its state file, and comes back at the next
    start."""
    home = gui.new_home("zoom")
    reader, window = start("keys", "/zoom.html", home=home)
    try:
        full = wait_for("the page's width", lambda: page_width(window), 10)
        steps = []

        def expect(action, *levels):
            action()
            steps.extend(levels)
            wait_for("%d zoom steps" % len(steps), lambda: len(zoom_levels(reader)) >= len(steps), 10)
            check(zoom_levels(reader) == steps, "zoom steps %s, expected %s" % (zoom_levels(reader), steps))
            wait_width(window, float(levels[-1]), full)

        expect(lambda: key("ctrl+plus"), "1.1")
        expect(lambda: key("ctrl+equal"), "1.2")
        expect(lambda: key("ctrl+KP_Add"), "1.33")
        expect(lambda: key("ctrl+minus"), "1.2")
        expect(lambda: key("ctrl+0"), "1")
        for level in ("0.9", "0.8", "0.67", "0.5", "0.3", "0.3"):
            expect(lambda: key("ctrl+KP_Subtract"), level)
        expect(lambda: key("ctrl+0"), "1")
        # The wheel away from the reader zooms in, towards him out; without
        # Ctrl it only scrolls (a zoom of its own would show in the next step).
        run("xdotool", "mousemove", *map(str, plain_point(window)), "click", "5")
        expect(lambda: ctrl_wheel(window, 4, 2), "1.1", "1.2")
        expect(lambda: ctrl_wheel(window, 5), "1.1")
        expect(lambda: ctrl_wheel(window, 4), "1.2")
        check(stored_zoom(home) == "1.2", "the level in the state file: %s" % stored_zoom(home))
        gui.screenshot("zoom-120")
        close(reader, window)
    finally:
        reader.kill()
    check(stored_zoom(home) == "1.2", "the level kept at exit: %s" % stored_zoom(home))

    reader, window = start("keys", "/zoom.html", home=home)
    try:
        check(zoom_levels(reader) == ["1.2"], "restored at start: %s" % zoom_levels(reader))
        wait_width(window, 1.2, full)
        key("ctrl+0")
        wait_for("the zoom back at 100 %", lambda: zoom_levels(reader) == ["1.2", "1"], 10)
        wait_width(window, 1.0, full)
        close(reader, window)
    finally:
        reader.kill()
    check(stored_zoom(home) == "1", "back to 100 %%: %s" % stored_zoom(home))


def case_find_again():
    """F3 with no text searched yet opens the find dialog; once a text was
    searched, F3 and Shift+F3 find its next and previous match without it."""
    reader, window = start("keys", "/find.html", home=gui.new_home("find"))
    try:
        key("F3")
        dialog = gui.wait_window("Find", reader.process.pid)
        check(not reader.traces("find-"), "no search without a text: %s" % reader.traces("find-"))
        activate(dialog)
        run("xdotool", "type", "--delay", "20", "apple")
        key("Return")
        reader.wait_trace("find-found")
        wait_caption(window, "Sel 0")
        key("Escape")
        wait_for("the dialog to close", lambda: dialog not in gui.windows_named("Find", reader.process.pid), 10)
        activate(window)
        for keys, count, start_offset in (("F3", 2, 11), ("F3", 3, 22), ("shift+F3", 4, 11), ("shift+F3", 5, 0)):
            key(keys)
            reader.wait_trace("find-found", count)
            wait_caption(window, "Sel %d" % start_offset)
        check(not gui.windows_named("Find", reader.process.pid), "the dialog stays closed")
        close(reader, window)
    finally:
        reader.kill()


def case_book_rules():
    """The book's own key rules hold beside the browser's keys: with every
    restriction set the browser's keys still work, and Escape still closes
    the book."""
    reader, window = start("strict")
    try:
        pages = Pages(reader)
        follow_link(reader, pages, window, "/second.html")
        key("ctrl+plus")
        wait_for("the zoom", lambda: zoom_levels(reader) == ["1.1"], 10)
        key("alt+Left")
        pages.wait("/index.html", 2)
        key("Escape")
        check(reader.wait_exit() == 0, "Escape closes the book")
    finally:
        reader.kill()


def case_on_the_buttons():
    """With the keyboard on the toolbar's buttons (F6) the browser's keys
    still hold, Backspace included, and leave the keyboard on the buttons;
    the side buttons work over the toolbar too."""
    reader, window = start("toolbar")
    try:
        pages = Pages(reader)
        follow_link(reader, pages, window, "/second.html")
        follow_link(reader, pages, window, "/third.html")
        key("F6")
        reader.wait_trace("keyboard buttons")
        for keys, path, count in (("alt+Left", "/second.html", 2), ("alt+Right", "/third.html", 2),
                                  ("BackSpace", "/second.html", 3), ("F5", "/second.html", 4)):
            key(keys)
            pages.wait(path, count)
        check(not reader.traces("backspace "), "no field of the page is asked: %s" % reader.traces("backspace "))
        key("ctrl+plus")
        wait_for("the zoom", lambda: zoom_levels(reader) == ["1.1"], 10)
        # The keyboard is still on the first button that works, Back.
        key("Return")
        pages.wait("/index.html", 2)
        # The side buttons over the toolbar, beside its buttons, as over the page.
        x, y, w, h = client_geometry(window)
        run("xdotool", "mousemove", str(x + w - 20), str(y + 10), "click", "9")
        pages.wait("/second.html", 5)
        run("xdotool", "click", "8")
        pages.wait("/index.html", 3)
        visited = [l.split()[2].split(":%d" % pages.port)[1] for l in reader.traces("document-complete top")]
        check(visited == ["/index.html", "/second.html", "/third.html", "/second.html", "/third.html",
                          "/second.html", "/second.html", "/index.html", "/second.html", "/index.html"],
              "one step per key and button: %s" % visited)
        close(reader, window)
    finally:
        reader.kill()


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    global ARGS, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--shots", help="keep the screenshots here")
    parser.add_argument("case", choices=sorted(CASES))
    ARGS = parser.parse_args()
    missing = [t for t in ("xdotool", "xprop", "xwininfo", "wmctrl", "import", "convert") if not shutil.which(t)]
    if missing:
        print("missing tools: " + " ".join(missing), file=sys.stderr)
        return 1
    WORK = tempfile.mkdtemp(prefix="folioquay-keys-")
    gui.ARGS, gui.WORK = ARGS, WORK
    try:
        CASES[ARGS.case]()
    except Failure as e:
        print("FAIL %s: %s" % (ARGS.case, e), file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    print("PASS " + ARGS.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
