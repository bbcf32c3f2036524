#!/usr/bin/python3
"""The notes over the page: where the link under the pointer leads (its
place in the book, or its real address, never the loopback address) and the
zoom level for a moment after it changed. Read through the reader's trace,
the screen's pixels and the page's own size (its title), on the display the
harness made.

    notes_test.py --reader PATH --fixtures PATH --probe PATH [--shots DIR] CASE
"""

import re
import sys
import time

import harness as h
from harness import Failure, check, run, wait_for

TITLE = "Notes Book"
PAGE = (0x2E, 0x8B, 0x57)   # the page's background
LINK = (0x46, 0x82, 0xB4)   # the link blocks
SKIN = (0x40, 0x50, 0x80)   # the skin around the browser's rectangle

# The link blocks of the page (Fixtures.cpp), by what their note must say.
BLOCKS = (("/dir/Page Two.html#part", 20), ("https://www.example.org/docs/", 200),
          ("mailto:author@example.org", 380))


def start(name, accessibility=False):
    reader = h.Reader(h.fixture(name), h.new_home(name), accessibility=accessibility)
    window = h.wait_window_titled(TITLE if name == "notes" else "", reader.process.pid)
    reader.wait_trace("document-complete top")
    h.activate(window)
    reader.wait_trace("server-start")
    return reader, window


def page_rect(window, name):
    """The page's rectangle on screen."""
    x, y, w, hgt = h.client_geometry(window)
    if name == "skin":
        return x + 40, y + 40, 560, 360
    return x, y, w, hgt


def page_size(window):
    """The page's own inner height and width, from its title ('H...W...')."""
    m = re.search(r"H(\d+)W(\d+)", h.caption(window))
    return (int(m.group(1)), int(m.group(2))) if m else None


def point(x, y):
    run("xdotool", "mousemove", str(x), str(y))


def note_shown(rect, left):
    """Whether something other than the page (and its links) is drawn in
    the band of the page's bottom 24 pixels, at its left or its right end."""
    x, y, w, hgt = rect
    shot = h.Shot()
    xs = range(x + 6, x + 60) if left else range(x + w - 60, x + w - 6)
    return any(shot(px, y + hgt - 12) not in (PAGE, LINK) for px in xs)


def link_targets(reader):
    return [l[len("link-target "):].rsplit(" t=", 1)[0] for l in reader.traces("link-target ")]


def hover_each_link(reader, window, name):
    """Points at each link in turn and back at the plain page: each note
    says where its link leads, is drawn over the page's bottom left, and the
    page keeps its size."""
    rect = page_rect(window, name)
    x, y, w, hgt = rect
    h.wait_colour(window, LINK, at=(x + 20 + 75, y + 70))
    size = wait_for("the page's size in its title", lambda: page_size(window))
    point(x + w // 2, y + hgt - 100)  # the plain page: no note
    check(not note_shown(rect, True), "no note before a link is pointed at")
    wanted = []
    for text, left in BLOCKS:
        point(x + left + 75, y + 70)
        wanted.append(text)
        wait_for("the note '%s'" % text, lambda: link_targets(reader)[-1:] == [text])
        wait_for("the note drawn", lambda: note_shown(rect, True))
        if text.startswith("/"):
            h.screenshot("%s-book-link" % name)
        check(page_size(window) == size, "the page keeps its size under the note: %s, was %s" %
              (page_size(window), size))
    point(x + w // 2, y + hgt - 100)
    wait_for("the note gone", lambda: link_targets(reader)[-1:] == ["none"])
    wait_for("the note no longer drawn", lambda: not note_shown(rect, True))
    shown = [t for t in link_targets(reader) if t != "none"]
    check(shown == wanted, "notes %s, expected %s" % (shown, wanted))
    # Over the link in the bottom left corner the note stands at the right.
    point(x + 40, y + hgt - 10)
    wait_for("the corner link's note", lambda: link_targets(reader)[-1:] == ["/index.html"])
    wait_for("the note drawn at the right", lambda: note_shown(rect, False))
    check(not note_shown(rect, True), "the corner link stays uncovered")
    h.screenshot("%s-corner-link" % name)
    point(x + w // 2, y + hgt - 100)
    wait_for("the note gone again", lambda: link_targets(reader)[-1:] == ["none"])
    check(not any("127.0.0.1" in t for t in link_targets(reader)), "never the loopback address: %s" %
          link_targets(reader))


def case_link_target():
    """Book link, web link, mail link: each note as it should be; gone off
    the links and after the link is followed."""
    reader, window = start("notes")
    try:
        hover_each_link(reader, window, "notes")
        # Following the book link: the new page has no link under the pointer.
        x, y, w, hgt = page_rect(window, "notes")
        point(x + 20 + 75, y + 70)
        wait_for("the note of the book link", lambda: link_targets(reader)[-1:] == [BLOCKS[0][0]])
        h.click(x + 20 + 75, y + 70)
        reader.wait_trace("document-complete top http://127.0.0.1:%d/dir/Page%%20Two.html#part" % reader.port())
        wait_for("no note on the new page", lambda: link_targets(reader)[-1:] == ["none"])
        h.close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()


def zoom_shown(reader):
    return [l.split()[1] for l in reader.traces("zoom-shown ")]


def case_zoom_level():
    """Ctrl+plus, Ctrl+minus, Ctrl+0: the level over the page's bottom right
    for a moment, the page's own height unchanged by the note; nothing at
    the start, when the stored level is applied."""
    reader, window = start("notes")
    try:
        rect = page_rect(window, "notes")
        x, y, w, hgt = rect
        point(x + w // 2, y + hgt - 100)
        h.wait_colour(window, PAGE, at=(x + w - 30, y + hgt - 12))
        check(not zoom_shown(reader), "no zoom note at the start")
        for keys, text, count in (("ctrl+plus", "110", 1), ("ctrl+plus", "120", 2), ("ctrl+minus", "110", 3),
                                  ("ctrl+0", "100", 4)):
            h.key(keys)
            reader.wait_trace("zoom-shown", count)
            check(zoom_shown(reader)[-1] == text, "zoom note %s, expected %s" % (zoom_shown(reader), text))
            if text == "120":
                wait_for("the zoom note drawn", lambda: note_shown(rect, False))
                h.screenshot("zoom-note-120")
        # One note at a time: the last one goes about a second and a half later.
        shown_at = time.monotonic()
        reader.wait_trace("zoom-hidden")
        check(len(reader.traces("zoom-hidden")) == 1, "one hide for the notes in a row: %s" %
              reader.traces("zoom-hidden"))
        check(time.monotonic() - shown_at < 10, "the note goes by itself")
        wait_for("the zoom note no longer drawn", lambda: not note_shown(rect, False))
        h.close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()


def shown_labels(pid):
    """The texts of the reader's labels that are on screen, as a screen
    reader reads them."""
    import pyatspi  # only this case runs on an accessibility bus

    def walk(obj):
        yield obj
        for i in range(obj.childCount):
            child = obj.getChildAtIndex(i)
            if child is not None:
                yield from walk(child)
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return [o.name for o in walk(app) if o.getRoleName() == "label" and
                    o.getState().contains(pyatspi.STATE_SHOWING)]
    return []


def case_screen_reader():
    """A screen reader reads both notes while they are shown, and neither
    once they are gone."""
    reader, window = start("notes", accessibility=True)
    try:
        x, y, w, hgt = page_rect(window, "notes")
        h.wait_colour(window, LINK, at=(x + 20 + 75, y + 70))
        point(x + 200 + 75, y + 70)
        wait_for("the web link's note read", lambda: "https://www.example.org/docs/" in
                 shown_labels(reader.process.pid))
        h.key("ctrl+plus")
        wait_for("the zoom note read", lambda: "110 %" in shown_labels(reader.process.pid))
        point(x + w // 2, y + hgt - 100)
        wait_for("both notes gone for the screen reader", lambda: not {"https://www.example.org/docs/", "110 %"} &
                 set(shown_labels(reader.process.pid)))
        h.close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()


def shape(window):
    out = run(h.ARGS.probe, "shape", str(window))
    return [tuple(int(v) for v in line.split()) for line in out.splitlines()]


def case_skin():
    """In a skinned window both notes lie inside the browser's rectangle,
    over the page, and the window's shape stays the skin's."""
    reader, window = start("skin")
    try:
        before = shape(window)
        hover_each_link(reader, window, "skin")
        x, y, w, hgt = page_rect(window, "skin")
        point(x + 20 + 75, y + 70)
        wait_for("the note drawn", lambda: note_shown((x, y, w, hgt), True))
        h.key("ctrl+plus")
        reader.wait_trace("zoom-shown")
        wait_for("the zoom note drawn", lambda: note_shown((x, y, w, hgt), False))
        check(shape(window) == before, "the shape stays the skin's")
        shot = h.Shot("skin-notes")
        # Below the browser's rectangle the skin is untouched by the notes.
        for px in range(x, x + w, 7):
            check(shot(px, y + hgt + 3) == SKIN, "the skin below the page at %d: %s" % (px, shot(px, y + hgt + 3)))
        reader.kill()
    finally:
        reader.kill()


def probe_argument(parser):
    parser.add_argument("--probe", required=True)


if __name__ == "__main__":
    sys.exit(h.run_cases(h.cases_of(globals()), "notes", probe_argument))
