#!/usr/bin/python3
"""The search window in the real reader: Ctrl+Shift+F opens it, the results
follow the typing, choosing one opens its page with the match selected by
find in page, and F3 there goes on to the next match.

    search_gui_test.py --reader PATH --fixtures PATH [--shots DIR] CASE
"""

import sys

import harness as h
from harness import Failure, client_geometry, wait_for

TITLE = "Search Book"
GREEN = (0x2E, 0x8B, 0x57)
TOOLBAR = 40  # the toolbar's height above the page


def start(name):
    reader = h.Reader(h.fixture(name), h.new_home(name))
    window = h.wait_window_titled(TITLE, reader.process.pid)
    reader.wait_trace("document-complete top")
    h.activate(window)
    return reader, window


def case_typing():
    """Typing a word finds the pages that hold it, its title's page first;
    choosing the other one selects its first match; F3 finds the next one
    far below."""
    reader, window = start("search")
    try:
        h.key("ctrl+shift+f")
        dialog = h.wait_window("Search", reader.process.pid)
        h.activate(dialog)
        reader.wait_trace("search-progress 4 4 finished")
        h.type_text("zebraf")
        # The page with the word in its title comes first; the script's
        # word is no text of the page.
        reader.wait_trace("search-results 2 /zebrafish.html")
        h.screenshot("search-window")
        # The second result, by the keyboard.
        h.key("Down")
        h.key("Down")
        h.key("Return")
        reader.wait_trace("search-choose /fish/notes.html zebrafish")
        h.wait_gone(dialog, reader, "the search window")
        wait_for("the page to open", lambda: any("/fish/notes.html" in line
                                                 for line in reader.traces("document-complete top")))
        reader.wait_trace("find-found")
        x, y, width, height = client_geometry(window)
        page_line = (x, y + TOOLBAR, width, 40)

        def marked():
            colours = h.Shot().colours(page_line)
            return any(c not in ("2E8B57", "FFFFFF") and int(c[4:6], 16) > int(c[2:4], 16) + 40 for c in colours)
        try:
            wait_for("the mark of the first match", marked)
        except Failure:
            raise Failure("the first match is marked in the page's first line (colours %s)" %
                          sorted(h.Shot().colours(page_line))[:12])
        h.wait_colour(window, GREEN, (x + width // 2, y + TOOLBAR + 100))
        h.screenshot("search-first-match")
        # F3 in the page: the next match, far below, comes into view.
        h.key("F3")
        reader.wait_trace("find-found", 2)
        wait_for("the far part of the page", lambda: "4682B4" in h.colours_in(window))
        h.screenshot("search-next-match")
    finally:
        reader.kill()


if __name__ == "__main__":
    sys.exit(h.run_cases(h.cases_of(globals()), "search"))
