#!/usr/bin/python3
"""The browser's keys, the side mouse buttons and the page's zoom, end to
end: the real reader on fixture books, on the display the harness made,
driven with xdotool (keys after focusing) and read through the trace lines,
the window's caption (which the fixture pages fill from their own scripts)
and the book's state file.

    keys_test.py --reader PATH --fixtures PATH [--shots DIR] CASE

The window helpers are the harness's (tests/gui/harness.py).
"""

import re
import sys

import harness as h
from harness import Failure, check, run, wait_for, client_geometry

TITLE = "Keys Book"
GUID = "{F0F0-KEYS-TEST}"


def fixture(name, start=None):
    return h.fixture(name, *([start] if start else []))


def main_window(reader):
    windows = h.windows_matching("^" + re.escape(TITLE), reader.process.pid)
    return windows[0] if windows else None


def start(name, start_page=None, home=None):
    """The reader on a fixture book, its first page complete and its main
    window active with the focus in the view."""
    reader = h.Reader(fixture(name, start_page), home or h.new_home(name))
    window = h.wait_window_titled(TITLE, reader.process.pid)
    reader.wait_trace("document-complete top")
    h.activate(window)
    reader.wait_trace("server-start")
    return reader, window


key = h.key
caption = h.caption


def wait_caption(window, wanted):
    return h.wait_caption(window, TITLE + " - " + wanted)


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


# The colour of the page whose link leads to the path (Fixtures.cpp).
COLOUR_BEFORE = {"/second.html": (0x2E, 0x8B, 0x57), "/third.html": (0xB0, 0x30, 0x60)}


def follow_link(reader, pages, window, path):
    """Clicks the page's link, once the page is drawn there, and waits for
    the next page to complete."""
    before = pages.count(path)
    at = link_point(window)
    h.wait_colour(window, COLOUR_BEFORE[path], at)
    h.click(*at)
    wait_for("the page %s" % path, lambda: pages.count(path) > before)


def mouse_button(window, button):
    h.click(*plain_point(window), button=button)


def ctrl_wheel(window, button, times=1):
    x, y = plain_point(window)
    run("xdotool", "mousemove", str(x), str(y))
    run("xdotool", "keydown", "ctrl", "click", "--repeat", str(times), str(button), "keyup", "ctrl")


def close(reader, window):
    h.close_window(window)
    check(reader.wait_exit() == 0, "exit status 0")


def stored_zoom(home):
    return h.book_state(home, h.book_guid(GUID), "ZoomLevel")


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

        h.click(*field_point(window))
        key("End")
        key("BackSpace")
        check("field" in reader.wait_trace("backspace ")[-1], "the page says its field has the focus: %s" %
              reader.traces("backspace "))
        wait_caption(window, "Field abcde")
        check(pages.total() == 3, "Backspace in a field goes nowhere: %s" % reader.traces("document-complete top"))

        h.click(*plain_point(window))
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


def wait_width(window, level, full, timeout=h.TIMEOUT):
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
    home = h.new_home("zoom")
    reader, window = start("keys", "/zoom.html", home=home)
    try:
        full = wait_for("the page's width", lambda: page_width(window))
        steps = []

        def expect(action, *levels):
            action()
            steps.extend(levels)
            wait_for("%d zoom steps" % len(steps), lambda: len(zoom_levels(reader)) >= len(steps))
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
        h.screenshot("zoom-120")
        close(reader, window)
    finally:
        reader.kill()
    check(stored_zoom(home) == "1.2", "the level kept at exit: %s" % stored_zoom(home))

    reader, window = start("keys", "/zoom.html", home=home)
    try:
        check(zoom_levels(reader) == ["1.2"], "restored at start: %s" % zoom_levels(reader))
        wait_width(window, 1.2, full)
        key("ctrl+0")
        wait_for("the zoom back at 100 %", lambda: zoom_levels(reader) == ["1.2", "1"])
        wait_width(window, 1.0, full)
        close(reader, window)
    finally:
        reader.kill()
    check(stored_zoom(home) == "1", "back to 100 %%: %s" % stored_zoom(home))


def case_find_again():
    """F3 with no text searched yet opens the find dialog; once a text was
    searched, F3 and Shift+F3 find its next and previous match without it."""
    reader, window = start("keys", "/find.html", home=h.new_home("find"))
    try:
        key("F3")
        dialog = h.wait_window("Find", reader.process.pid)
        check(not reader.traces("find-"), "no search without a text: %s" % reader.traces("find-"))
        h.activate(dialog)
        run("xdotool", "type", "--delay", "20", "apple")
        key("Return")
        reader.wait_trace("find-found")
        wait_caption(window, "Sel 0")
        key("Escape")
        wait_for("the dialog to close", lambda: dialog not in h.windows_named("Find", reader.process.pid))
        h.activate(window)
        for keys, count, start_offset in (("F3", 2, 11), ("F3", 3, 22), ("shift+F3", 4, 11), ("shift+F3", 5, 0)):
            key(keys)
            reader.wait_trace("find-found", count)
            wait_caption(window, "Sel %d" % start_offset)
        check(not h.windows_named("Find", reader.process.pid), "the dialog stays closed")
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
        wait_for("the zoom", lambda: zoom_levels(reader) == ["1.1"])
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
        wait_for("the zoom", lambda: zoom_levels(reader) == ["1.1"])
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


if __name__ == "__main__":
    sys.exit(h.run_cases(h.cases_of(globals()), "keys"))
