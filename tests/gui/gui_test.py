#!/usr/bin/python3
"""Window tests: the real reader on fixture books, on the display the
harness made, driven and read with xdotool, xprop, xwininfo, wmctrl and
screenshots.

    gui_test.py --reader PATH --fixtures PATH [--pack PATH] [--shots DIR] CASE

Every case starts its readers with a HOME and XDG folders of its own, so no
case sees another's state.
"""

import html
import socket
import os
import re
import signal
import subprocess
import sys
import time

import harness
from harness import (  # the window tests' vocabulary
    DECOR_BORDER, DECOR_MAXIMIZE, DECOR_MENU, DECOR_MINIMIZE, DECOR_RESIZEH, DECOR_TITLE, FUNC_CLOSE, FUNC_MAXIMIZE,
    FUNC_MINIMIZE, FUNC_MOVE, FUNC_RESIZE, SCREEN_H, SCREEN_W, Failure, Reader, activate, caption, check, click,
    clipboard, client_geometry, close_window, colours_in, fixture, frame_extents, key, kill_web_process, listening,
    motif_hints, new_home, outer_geometry, pixel, press_ok, prop, root_size, run, screen_saver_timeout, screenshot,
    wait_colour, wait_for, wait_geometry, wait_window, web_process, window_centre, windows_named)

START_COLOUR = (0x2E, 0x8B, 0x57)   # /index.html
SECOND_COLOUR = (0xB0, 0x30, 0x60)  # /second.html
INNER_COLOUR = (0x80, 0x00, 0x80)   # /inner.html, in the left frame
RIGHT_COLOUR = (0x46, 0x82, 0xB4)   # /right.html
INVALID_PAGE_COLOUR = (0xF4, 0xF1, 0xEA)  # the reader's page for a file that is no book

def last_page_file(home):
    return harness.book_state_file(home, harness.book_guid("{F0F0-GUI-TEST}"))


def read_last_page(home):
    return harness.book_state(home, harness.book_guid("{F0F0-GUI-TEST}"), "LastPageViewed")


# ---- cases ----

def case_classic_window():
    """Caption, outer size and centred position, frame and caption buttons,
    the start page on screen and the port listening while the window is
    active."""
    reader = Reader(fixture("classic"), new_home("classic"))
    try:
        window = wait_window("Fixture Book", reader.process.pid)
        wait_geometry(window, ((SCREEN_W - 640) // 2, (SCREEN_H - 480) // 2, 640, 480))
        check(frame_extents(window)[2] > 0, "a sizeable window has a title bar")
        actions = prop(window, "_NET_WM_ALLOWED_ACTIONS")
        for action in ("CLOSE", "MAXIMIZE", "MINIMIZE", "RESIZE"):
            check("_NET_WM_ACTION_" + action in actions, "allowed actions lack %s: %s" % (action, actions))
        check(motif_hints(window) == (FUNC_RESIZE | FUNC_MOVE | FUNC_MINIMIZE | FUNC_MAXIMIZE | FUNC_CLOSE,
                                      DECOR_BORDER | DECOR_RESIZEH | DECOR_TITLE | DECOR_MENU | DECOR_MINIMIZE |
                                      DECOR_MAXIMIZE), "hints of a sizeable window: %s" % (motif_hints(window),))
        check("_NET_WM_STATE_ABOVE" not in prop(window, "_NET_WM_STATE"), "not topmost")
        check("_NET_WM_ICON(CARDINAL)" in prop(window, "_NET_WM_ICON"), "the book's icon is the window's")
        wait_colour(window, START_COLOUR)
        reader.wait_trace("document-complete top http://127.0.0.1:%d/index.html" % reader.port())
        screenshot("main-window")
        check(listening(reader.port()), "the page server listens while the main window is active")
        # Another program taking the focus is no change of our active form.
        other = subprocess.Popen(["xmessage", "-title", "other", "another program"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            other_window = wait_window("other")
            activate(other_window)
            # The reader has handled its window's loss of the focus.
            reader.wait_trace("main-window inactive")
            check(listening(reader.port()), "the server still listens while another program has the focus")
            check(not reader.traces("server-stop"), "no deactivation for another program")
        finally:
            other.kill()
            other.wait()
        close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
        check(not listening(reader.port()), "the server is gone with the program")
    finally:
        reader.kill()


def case_window_styles():
    """Tool window, topmost, negative position; no border; fixed border
    without system menu; maximized to the work area."""
    reader = Reader(fixture("toolwindow"), new_home("tool"))
    try:
        window = wait_window("Tool Book", reader.process.pid)
        wait_geometry(window, ((SCREEN_W - 1200) // 2, (SCREEN_H - 300) // 2, 1200, 300))
        check("_NET_WM_WINDOW_TYPE_UTILITY" in prop(window, "_NET_WM_WINDOW_TYPE"), "a tool window")
        check("_NET_WM_STATE_ABOVE" in prop(window, "_NET_WM_STATE"), "stays on top")
        actions = prop(window, "_NET_WM_ALLOWED_ACTIONS")
        check("_NET_WM_ACTION_MAXIMIZE" not in actions and "_NET_WM_ACTION_RESIZE" not in actions,
              "a fixed tool window neither resizes nor maximizes: " + actions)
        check(motif_hints(window) == (FUNC_MOVE | FUNC_CLOSE, DECOR_BORDER | DECOR_TITLE | DECOR_MENU),
              "hints of a tool window: %s" % (motif_hints(window),))
        close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()

    reader = Reader(fixture("borderless"), new_home("borderless"))
    try:
        window = wait_window("Borderless Book", reader.process.pid)
        wait_geometry(window, ((SCREEN_W - 500) // 2, (SCREEN_H - 400) // 2, 500, 400))
        check(frame_extents(window) == (0, 0, 0, 0), "no frame: %s" % (frame_extents(window),))
        check(motif_hints(window)[1] == 0, "no decorations: %s" % (motif_hints(window),))
        wait_colour(window, START_COLOUR)
        close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()

    reader = Reader(fixture("nomenu"), new_home("nomenu"))
    try:
        window = wait_window("Fixed Book", reader.process.pid)
        wait_geometry(window, ((SCREEN_W - 640) // 2, (SCREEN_H - 480) // 2, 640, 480))
        check(motif_hints(window) == (FUNC_MOVE, DECOR_BORDER | DECOR_TITLE),
              "no menu, close, minimize or maximize without the system menu: %s" % (motif_hints(window),))
        actions = prop(window, "_NET_WM_ALLOWED_ACTIONS")
        check("_NET_WM_ACTION_MAXIMIZE" not in actions and "_NET_WM_ACTION_RESIZE" not in actions,
              "a single border neither resizes nor maximizes: " + actions)
        screenshot("fixed-border-no-menu")
        reader.kill()
    finally:
        reader.kill()

    reader = Reader(fixture("maximized"), new_home("maximized"))
    try:
        window = wait_window("Maximized Book", reader.process.pid)
        wait_geometry(window, (0, 0, SCREEN_W, SCREEN_H))
        check("_NET_WM_STATE_MAXIMIZED" not in prop(window, "_NET_WM_STATE"), "sized, not maximized")
        close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()


def page_text(window):
    """The text of the page on screen, selected and copied by the keyboard."""
    activate(window)
    key("ctrl+a", "ctrl+c")
    return wait_for("the page's text on the clipboard", lambda: (clipboard() or "").strip() and clipboard())


def case_invalid_book():
    """Files that do not load: the design window keeps the caption "Invalid
    eBook" and shows the reader's own page with the file's name and why it
    did not load, the same line as on standard error; no page of the book
    is asked for."""
    for name in ("damaged", "empty", "foreign", "truncated"):
        book = fixture(name)
        reader = Reader(book, new_home("invalid-" + name))
        try:
            window = wait_window("Invalid eBook", reader.process.pid)
            if name == "damaged":
                wait_geometry(window, (133, 109, 696, 480))
            reader.wait_trace("document-complete top about:blank")
            prefix = "folioquay: %s: " % book
            lines = [l for l in reader.stderr_lines() if l.startswith(prefix)]
            check(len(lines) == 1, "%s: one line on standard error names the file: %s" % (name, lines))
            why = lines[0][len(prefix):]
            check(why.strip(), "%s: the line says why" % name)
            text = page_text(window)
            for wanted in ("This file cannot be opened as a book.", book, why):
                check(wanted in text, "%s: the page shows %r:\n%s" % (name, wanted, text))
            check("milk" not in text, "%s: nothing of the file's content is shown" % name)
            # Painted on screen in the page's own colour, not only in the view.
            x, y, w, h = client_geometry(window)
            wait_colour(window, INVALID_PAGE_COLOUR, at=(x + 10, y + h - 10))
            screenshot("invalid-" + name)
            check(windows_named("Invalid eBook", reader.process.pid) == [window], "the caption stays")
            check(not reader.traces("port"), "%s: no page server" % name)
            close_window(window)
            check(reader.wait_exit() == 0, "exit status 0")
        finally:
            reader.kill()


def case_hidpi():
    """On a desktop scaled by 2 (GDK_SCALE) a book whose window would then
    be larger than the work area is fitted into it; one that fits is only
    scaled, centred as before; at scale 1 nothing changes. Sizes are the
    screen's pixels; the screen is 1280 x 1024 with no panel."""
    check(root_size() == (1280, 1024), "the screen is 1280 x 1024, not %s" % (root_size(),))
    cases = [
        # fixture, GDK_SCALE, title, outer rectangle on screen
        ("large", "2", "Large Book", (0, 0, 1280, 1024)),      # 1600 x 1200 cut to the work area
        ("classic", "2", "Fixture Book", (0, 32, 1280, 960)),  # 640 x 480 doubled, fits
        ("large", "1", "Large Book", (240, 212, 800, 600)),    # as the book says
    ]
    for name, scale, title, expected in cases:
        reader = Reader(fixture(name), new_home("hidpi-%s-%s" % (name, scale)), env={"GDK_SCALE": scale})
        try:
            window = wait_window(title, reader.process.pid)
            reader.wait_trace("document-complete top")
            # The frame's pixels are the screen's, the window's the scaled
            # desktop's: a side may come out up to one scaled pixel short.
            slack = int(scale) - 1
            near = lambda g: g[:2] == expected[:2] and all(
                0 <= e - v <= slack for v, e in zip(g[2:], expected[2:]))
            try:
                wait_for("geometry near %s" % (expected,), lambda: near(outer_geometry(window)))
            except Failure:
                raise Failure("GDK_SCALE=%s %s: window geometry %s, expected %s" %
                              (scale, name, outer_geometry(window), expected))
            wait_colour(window, START_COLOUR)
            screenshot("hidpi-%s-%s" % (name, scale))
            close_window(window)
            check(reader.wait_exit() == 0, "exit status 0")
        finally:
            reader.kill()

    # A skin the scale makes too large shrinks as a whole, its aspect kept:
    # 800 x 600 at 2 would be 1600 x 1200; it is drawn 1280 x 960 (a factor of
    # 1.6 on the screen), centred, its shape and the browser shrunk with it.
    reader = Reader(fixture("largeskin"), new_home("hidpi-skin"), env={"GDK_SCALE": "2"})
    try:
        window = wait_window("Large Skin", reader.process.pid)
        reader.wait_trace("document-complete top")
        wait_for("the fitted skin", lambda: client_geometry(window) == (0, 32, 1280, 960))
        at = lambda x, y: (int(x * 1.6), 32 + int(y * 1.6))  # a point of the skin's pixels on screen
        wait_colour(window, START_COLOUR, at=at(400, 300))
        shot = screenshot("hidpi-skin-2")
        skin_colour = (0x40, 0x50, 0x80)
        for point, colour, what in (
                (at(50, 300), skin_colour, "the skin"),
                (at(95, 300), skin_colour, "the skin left of the browser"),
                (at(106, 300), START_COLOUR, "the browser's left edge"),
                (at(694, 494), START_COLOUR, "the browser's lower right corner"),
                (at(705, 300), skin_colour, "the skin right of the browser"),
                (at(780, 580), skin_colour, "the skin's lower right corner")):
            check(pixel(*point, shot=shot) == colour, "%s at %s is %s" % (what, point, pixel(*point, shot=shot)))
        check(pixel(*at(10, 10), shot=shot) != skin_colour, "the transparent corner is cut out of the window")
        close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()


def case_missing_book():
    """A book file that does not exist: the system's message, exit status 1,
    no window."""
    missing = os.path.join(harness.WORK, "no-such.book")
    reader = Reader(missing, new_home("missing"))
    status = reader.wait_exit()
    text = reader.stderr_text()
    check(status == 1, "exit status %s" % status)
    check("No such file or directory" in text, "the system's message: " + text)
    check(not run("xdotool", "search", "--pid", str(reader.process.pid), check_status=False).split(),
          "no window")


def case_last_page():
    """The page on screen when the book closes is where the next run opens;
    a book that remembers nothing still gets its key."""
    home = new_home("remember")
    book = fixture("classic")
    reader = Reader(book, home)
    try:
        window = wait_window("Fixture Book", reader.process.pid)
        wait_colour(window, START_COLOUR)
        port = reader.port()
        click(*window_centre(window))
        reader.wait_trace("document-complete top http://127.0.0.1:%d/second.html" % port)
        wait_colour(window, SECOND_COLOUR)
        close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()
    check(read_last_page(home) == "/second.html", "stored page: %s" % read_last_page(home))

    reader = Reader(book, home)
    try:
        window = wait_window("Fixture Book", reader.process.pid)
        first = reader.wait_trace("document-complete top")[0]
        check("/second.html " in first, "reopened at the stored page: " + first)
        wait_colour(window, SECOND_COLOUR)
        close_window(window)
        reader.wait_exit()
    finally:
        reader.kill()

    # A stored page the book does not hold (an older edition's, or another
    # book's under the same key) opens the start page, not the not-found page.
    with open(last_page_file(home), encoding="utf-8") as f:
        state = f.read()
    with open(last_page_file(home), "w", encoding="utf-8") as f:
        f.write(re.sub(r"^LastPageViewed=.*$", "LastPageViewed=/gone.html#part", state, flags=re.M))
    reader = Reader(book, home)
    try:
        window = wait_window("Fixture Book", reader.process.pid)
        first = reader.wait_trace("document-complete top")[0]
        check("/index.html " in first, "a page the book lacks opens the start page: " + first)
        wait_colour(window, START_COLOUR)
        close_window(window)
        reader.wait_exit()
    finally:
        reader.kill()

    home = new_home("forget")
    reader = Reader(fixture("forget"), home)
    try:
        window = wait_window("Fixture Book", reader.process.pid)
        wait_colour(window, START_COLOUR)
        click(*window_centre(window))
        wait_colour(window, SECOND_COLOUR)
        close_window(window)
        reader.wait_exit()
    finally:
        reader.kill()
    key = os.path.dirname(last_page_file(home))
    check(os.path.isdir(key), "the book's key is created")
    check(not os.path.exists(last_page_file(home)), "nothing is stored")


def case_frame_page():
    """A link followed inside a frame makes the frame's page the one to
    reopen."""
    home = new_home("frames")
    reader = Reader(fixture("frames"), home)
    try:
        window = wait_window("Fixture Book", reader.process.pid)
        port = reader.port()
        reader.wait_trace("document-complete top http://127.0.0.1:%d/frames.html" % port)
        frames = reader.traces("document-complete frame")
        check(len(frames) == 2, "one completion per frame: %s" % frames)
        x, y, w, h = client_geometry(window)
        click(x + w // 4, y + h // 2)
        reader.wait_trace("document-complete frame http://127.0.0.1:%d/inner.html" % port)
        wait_colour(window, INNER_COLOUR, at=(x + w // 4, y + h // 2))
        wait_colour(window, RIGHT_COLOUR, at=(x + 3 * w // 4, y + h // 2))
        close_window(window)
        reader.wait_exit()
    finally:
        reader.kill()
    check(read_last_page(home) == "/inner.html", "stored page: %s" % read_last_page(home))


def case_place_in_page():
    """The place reached in the last page (and its fragment, when a link
    led there) is where the book opens next time, after a close and after
    a signal; the view comes back to it after its page process was killed;
    a later edition of the page, longer or shorter, is placed in proportion
    or at its end."""
    home = new_home("place")
    guid = harness.book_guid("{F0F0-GUI-LONG}")

    def places(reader):
        return [tuple(int(n) for n in l.split(" t=")[0].split()[2:]) for l in reader.traces("page-place /long.html")]

    def at(reader, y):
        return bool(places(reader)) and places(reader)[-1][1] == y

    def open_book(name, count=1):
        reader = Reader(fixture(name), home)
        window = wait_window("Fixture Book", reader.process.pid)
        reader.wait_trace("document-complete top", count)
        return reader, window

    def stored():
        return harness.book_state(home, guid, "LastPageViewed"), harness.book_state(home, guid, "PlaceInPage")

    reader, window = open_book("long")
    try:
        check(not reader.traces("place-restore"), "nowhere to go back to on the first run")
        activate(window)
        x, y, w, h = client_geometry(window)
        click(x + 10, y + 10)  # the link to #far
        wait_for("the place after the link", lambda: at(reader, 3000))
        click(x + 128, y + 12)  # scrolled to 1500, the fragment kept
        wait_for("the place after the button", lambda: at(reader, 1500))
        first = places(reader)[-1]
        close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()
    page, place = stored()
    check(page == "/long.html#far", "the fragment is kept with the page: %s" % page)
    check(place == "%d %d %d %d" % first, "the place is stored: %s, not %s" % (place, first))

    reader, window = open_book("long")
    try:
        check(reader.wait_trace("place-restore")[0].startswith("place-restore /long.html#far %d %d " % first[:2]),
              "the stored place is restored: %s" % reader.traces("place-restore"))
        wait_for("back at the place, not at the fragment", lambda: at(reader, 1500))
        # Further down, then the page process is killed: the place comes back.
        activate(window)
        click(x + 228, y + 12)
        wait_for("the place after the second button", lambda: at(reader, 2600))
        second = places(reader)[-1]
        kill_web_process(reader)
        reader.wait_trace("reload")
        reader.wait_trace("document-complete top", 2)
        wait_for("back at the place after the page process ended",
                 lambda: len(reader.traces("place-restore")) == 2 and at(reader, 2600))
        reader.process.send_signal(signal.SIGTERM)
        check(reader.wait_exit() == 0, "a signal closes the book")
    finally:
        reader.kill()
    check(stored()[1] == "%d %d %d %d" % second, "the place is stored at a signal: %s" % (stored(),))

    # Twice as long: twice as far down. Shorter than the place: its end.
    for name, wanted in (("long-double", lambda p: p[1] == 2 * second[1]),
                         ("long-short", lambda p: p[1] > 0 and abs(p[1] + h - p[3]) <= 2)):
        reader, window = open_book(name)
        try:
            reader.wait_trace("place-restore")
            wait_for("%s placed in proportion: %s" % (name, places(reader)), lambda: places(reader) and
                     wanted(places(reader)[-1]))
            close_window(window)
            reader.wait_exit()
        finally:
            reader.kill()


def case_bookmarks():
    """Ctrl+D bookmarks the page at its place; Ctrl+B lists the bookmarks,
    after a restart too, to open one (the page loaded and scrolled there,
    or only scrolled when it is on screen already) or to remove one. A line
    written by hand is listed; a damaged one is kept in the file, unlisted."""
    home = new_home("bookmarks")
    guid = harness.book_guid("{F0F0-GUI-LONG}")
    listed = os.path.join(os.path.dirname(harness.book_state_file(home, guid)), "Bookmarks.txt")

    def places(reader):
        return [tuple(int(n) for n in l.split(" t=")[0].split()[2:]) for l in reader.traces("page-place /long.html")]

    def at(reader, y):
        return bool(places(reader)) and places(reader)[-1][1] == y

    def traced(reader, event, count=1):
        return reader.wait_trace(event, count)[count - 1].split(" t=")[0]

    reader = Reader(fixture("long"), home)
    try:
        window = wait_window("Fixture Book", reader.process.pid)
        reader.wait_trace("document-complete top")
        activate(window)
        x, y, w, h = client_geometry(window)
        click(x + 128, y + 12)  # scrolled to 1500
        wait_for("the place after the button", lambda: at(reader, 1500))
        down = places(reader)[-1]
        key("ctrl+d")
        check(traced(reader, "bookmark-added") == "bookmark-added /long.html %d %d %d %d" % down,
              "the page bookmarked at its place: %s" % reader.traces("bookmark-added"))
        click(x + 10, y + 10)  # the link to #far
        wait_for("the place after the link", lambda: at(reader, 3000))
        far = places(reader)[-1]
        key("ctrl+d")
        check(traced(reader, "bookmark-added", 2) == "bookmark-added /long.html#far %d %d %d %d" % far,
              "the fragment is bookmarked with the page: %s" % reader.traces("bookmark-added"))
        close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()
    with open(listed, encoding="utf-8") as f:
        lines = [l for l in f.read().splitlines() if not l.startswith("#")]
    check(lines == ["/long.html\t%d %d %d %d\tLong" % down, "/long.html#far\t%d %d %d %d\tLong" % far],
          "one line a bookmark: %s" % lines)
    with open(listed, "a", encoding="utf-8") as f:
        f.write("a line broken by hand\n/index.html\t0 0 0 0\tWritten by hand\n")

    reader = Reader(fixture("long"), home)
    try:
        window = wait_window("Fixture Book", reader.process.pid)
        reader.wait_trace("document-complete top")
        check(reader.traces("bookmarks-shown") == [], "nothing shown by itself")
        activate(window)
        wait_for("back at the last place", lambda: at(reader, far[1]))
        click(x + 310, y + 10)  # the link to the start page
        reader.wait_trace("document-complete top http://127.0.0.1:%d/index.html" % reader.port())
        key("ctrl+b")
        listing = wait_window("Bookmarks", reader.process.pid)
        check(traced(reader, "bookmarks-shown") == "bookmarks-shown 3", "three listed: %s" %
              reader.traces("bookmarks-shown"))
        screenshot("bookmarks")
        activate(listing)
        key("Return")  # the first: another page, loaded and scrolled to its place
        check(traced(reader, "bookmark-open") == "bookmark-open /long.html %d %d %d %d" % down,
              "the first opened: %s" % reader.traces("bookmark-open"))
        reader.wait_trace("document-complete top", 3)
        wait_for("the bookmarked place", lambda: len(reader.traces("place-restore")) == 2 and at(reader, 1500))
        activate(window)
        key("ctrl+b")
        wait_for("the list again", lambda: len(reader.traces("bookmarks-shown")) == 2)
        activate(listing)
        key("Down", "Return")  # the second: the page on screen, only scrolled
        check(traced(reader, "bookmark-open", 2).startswith("bookmark-open /long.html#far "), "the second opened")
        wait_for("the place of the second", lambda: at(reader, 3000))
        check(len(reader.traces("document-complete top")) == 3, "no load for the page on screen")
        activate(window)
        key("ctrl+b")
        wait_for("the list once more", lambda: len(reader.traces("bookmarks-shown")) == 3)
        activate(listing)
        key("Down", "Down", "Delete")
        check(traced(reader, "bookmark-removed") == "bookmark-removed 2", "the third removed")
        key("Escape")
        wait_for("the list to close", lambda: listing not in windows_named("Bookmarks", reader.process.pid))
        close_window(window)
        reader.wait_exit()
    finally:
        reader.kill()
    with open(listed, encoding="utf-8") as f:
        text = f.read()
    check("Written by hand" not in text and "\na line broken by hand\n" in text and text.count("\tLong") == 2,
          "removed, the damaged line kept: %r" % text)


def case_opening_message():
    """The opening message comes once, over the visible main window; the
    server is stopped while it is open, and the first page appears once it
    is closed."""
    reader = Reader(fixture("opening"), new_home("opening"))
    try:
        main = wait_window("Greeting Book", reader.process.pid)
        dialog = wait_for("the message dialog",
                          lambda: [w for w in windows_named("Greeting Book", reader.process.pid) if w != main])[0]
        port = reader.port()
        check(len(reader.traces("opening-message")) == 1, "one opening message")
        wait_for("the server to stop", lambda: not listening(port))
        screenshot("message-dialog")
        closed = time.monotonic()
        press_ok(dialog)
        wait_for("the dialog to close", lambda: dialog not in windows_named("Greeting Book"))
        wait_colour(main, START_COLOUR)
        check(listening(port), "the server listens again")
        # The server came back only once the message was closed.
        stops, starts = reader.trace_times("server-stop"), reader.trace_times("server-start")
        check(stops and all(t < stops[0] or t > closed for t in starts),
              "no page server while the message is open: stopped %s, started %s, closed %s" % (stops, starts, closed))
        check(windows_named("Greeting Book", reader.process.pid) == [main], "no second dialog")
        close_window(main)
        check(reader.wait_exit() == 0, "exit status 0")
        # Over the whole run, to its end: one message.
        check(len(reader.traces("opening-message")) == 1, "one opening message: %s" % reader.traces("opening-message"))
    finally:
        reader.kill()


def case_port_taken():
    """An error of a handler while the loop runs (the port taken by another
    program when the window becomes active again) is shown in the error box
    over the main window, and the program goes on."""
    reader = Reader(fixture("opening"), new_home("port"))
    blocker = socket.socket()
    try:
        main = wait_window("Greeting Book", reader.process.pid)
        dialog = wait_for("the message dialog",
                          lambda: [w for w in windows_named("Greeting Book", reader.process.pid) if w != main])[0]
        port = reader.port()
        wait_for("the server to stop", lambda: not listening(port))
        # The book's port is the same at every run, so earlier runs may have
        # left connections in TIME_WAIT on it; a listening socket takes it all
        # the same.
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("127.0.0.1", port))
        blocker.listen(1)
        press_ok(dialog)
        error = wait_for("the error box", lambda: [w for w in windows_named("Greeting Book", reader.process.pid)
                                                   if w not in (main, dialog)])[0]
        check("_NET_WM_WINDOW_TYPE_DIALOG" in prop(error, "_NET_WM_WINDOW_TYPE"), "a dialog")
        check(str(main) in prop(error, "WM_TRANSIENT_FOR") or hex(main) in prop(error, "WM_TRANSIENT_FOR"),
              "over the main window: " + prop(error, "WM_TRANSIENT_FOR"))
        screenshot("error-box")
        press_ok(error)
        wait_for("the error box to close", lambda: error not in windows_named("Greeting Book"))
        check(reader.running(), "the program goes on")
        close_window(main)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        blocker.close()
        reader.kill()


def case_closing_message():
    """Closing shows the closing message once, captioned "Untitled" for a
    book without a title, and then the program ends."""
    reader = Reader(fixture("closing"), new_home("closing"))
    try:
        main = wait_window("Untitled", reader.process.pid)
        wait_colour(main, START_COLOUR)
        close_window(main)
        dialog = wait_for("the closing message",
                          lambda: [w for w in windows_named("Untitled", reader.process.pid) if w != main])[0]
        reader.wait_trace("closing-message")
        check(reader.running(), "the program waits for the message")
        press_ok(dialog)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()


def case_closing_keys():
    """Ctrl+W and Ctrl+Q close the book as its Close button does: the
    closing message first, then the program ends."""
    for keys in ("ctrl+w", "ctrl+q"):
        reader = Reader(fixture("closing"), new_home("closing-keys"))
        try:
            main = wait_window("Untitled", reader.process.pid)
            wait_colour(main, START_COLOUR)
            activate(main)
            reader.wait_trace("server-start")
            key(keys)
            dialog = wait_for("the closing message after %s" % keys,
                              lambda: [w for w in windows_named("Untitled", reader.process.pid) if w != main])[0]
            reader.wait_trace("closing-message")
            check(reader.running(), "%s: the program waits for the message" % keys)
            press_ok(dialog)
            check(reader.wait_exit() == 0, "%s: exit status 0" % keys)
        finally:
            reader.kill()


def case_screen_saver():
    """The screen saver is off while the book runs and comes back after;
    one that was off before stays off."""
    for before in (300, 0):
        run("xset", "s", str(before))
        reader = Reader(fixture("screensaver"), new_home("saver%d" % before))
        try:
            window = wait_window("Fixture Book", reader.process.pid)
            wait_for("the screen saver off", lambda: screen_saver_timeout() == 0)
            close_window(window)
            check(reader.wait_exit() == 0, "exit status 0")
        finally:
            reader.kill()
        check(screen_saver_timeout() == before, "timeout after exit %d, expected %d" %
              (screen_saver_timeout(), before))


def case_recovery():
    """The view comes back by itself when its page process is killed: the
    page is loaded again at once, with the find dialog and its text kept.
    After the third end within a minute the reader shows its own page,
    whose button loads the book's page again."""
    reader = Reader(fixture("classic"), new_home("recovery"))
    try:
        window = wait_window("Fixture Book", reader.process.pid)
        port = reader.port()
        start = "document-complete top http://127.0.0.1:%d/index.html" % port
        reader.wait_trace(start)
        wait_colour(window, START_COLOUR)
        activate(window)
        run("xdotool", "key", "ctrl+f")
        dialog = wait_window("Find", reader.process.pid)
        activate(dialog)
        run("xdotool", "type", "--delay", "20", "next")
        run("xdotool", "key", "Return")
        reader.wait_trace("find-found")

        first = kill_web_process(reader)
        reader.wait_trace("process-ended", 1)
        reload = reader.wait_trace("reload")[0]
        check(reload.startswith("reload http://127.0.0.1:%d/index.html " % port),
              "the page on screen is loaded again: " + reload)
        reader.wait_trace(start, 2)
        check(web_process(reader) != first, "a new page process")
        # Beside the find dialog, which is over the window's centre.
        x, y, w, h = client_geometry(window)
        corner = (x + 10, y + 10)
        wait_colour(window, START_COLOUR, at=corner)
        screenshot("recovered")
        # The find dialog kept its text; the next find works on the new page.
        check(dialog in windows_named("Find", reader.process.pid), "the find dialog is still open")
        activate(dialog)
        run("xdotool", "key", "Return")
        reader.wait_trace("find-found", 2)
        run("xdotool", "key", "Escape")

        # Two more ends within the minute: the reader's own page.
        kill_web_process(reader)
        reader.wait_trace(start, 3)
        kill_web_process(reader)
        ended = reader.wait_trace("process-ended-page")[0]
        check(ended.startswith("process-ended-page http://127.0.0.1:%d/index.html" % port), ended)
        check(len(reader.traces("reload")) == 2, "no third reload: %s" % reader.traces("reload"))
        # The reader's own page completes under the page's address; the
        # colour alone could be the empty view's.
        reader.wait_trace(start, 4)
        wait_colour(window, (0xF6, 0xF5, 0xF4), at=corner)
        screenshot("process-ended-page")
        check(caption(window) == "Fixture Book", "the caption keeps the book's name: " + caption(window))
        # The page stays the book's: the address of the page is what is stored.
        # Its button, which has the focus, loads the page again.
        activate(window)
        run("xdotool", "key", "Return")
        reader.wait_trace(start, 5)
        wait_colour(window, START_COLOUR)
        close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()

    # A frameset comes back whole, its frames with it, not the frame's page
    # on its own.
    reader = Reader(fixture("frames"), new_home("recovery-frames"))
    try:
        window = wait_window("Fixture Book", reader.process.pid)
        port = reader.port()
        frameset = "document-complete top http://127.0.0.1:%d/frames.html" % port
        reader.wait_trace(frameset)
        # A link followed in a frame makes the frame's page the window's.
        x, y, w, h = client_geometry(window)
        click(x + w // 4, y + h // 2)
        reader.wait_trace("document-complete frame http://127.0.0.1:%d/inner.html" % port)
        kill_web_process(reader)
        reload = reader.wait_trace("reload")[0]
        check(reload.startswith("reload http://127.0.0.1:%d/frames.html " % port), reload)
        reader.wait_trace(frameset, 2)
        wait_colour(window, RIGHT_COLOUR, at=(x + 3 * w // 4, y + h // 2))
        close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()


def kinds(reader, window):
    """The outcomes the kinds book's start page puts in its title."""
    title = wait_for("the kinds page's outcomes", lambda: re.match(r"Kinds Book - kinds (.*)$", caption(window)))
    return dict(item.split("=", 1) for item in title.group(1).split())


def case_kinds():
    """One book of the kinds of files real books carry: an SVG picture, a
    page that begins with a comment and one with a byte-order mark, an
    XHTML page, a module script, WebAssembly, names with "+" and "%". And
    what its pages store (local storage, a cookie, IndexedDB) is kept for
    its next run at the same address, and is never another book's."""
    home = new_home("kinds")
    guid = "{F0F0-KINDS-%d-%d}" % (os.getpid(), int(time.time()))
    books = {}
    for name, book_guid in (("a", guid + "A"), ("b", guid + "B")):
        books[name] = os.path.join(harness.WORK, "kinds-%s.book" % name)
        run(harness.ARGS.fixtures, "kinds", books[name], book_guid)
    expected = {kind: "ok" for kind in ("svg", "spdx", "bom", "xhtml", "module", "wasm", "plus", "percent",
                                        "rawpercent")}
    ports = []
    for run_number, (book, stored) in enumerate((("a", "0"), ("a", "1"), ("b", "0"))):
        reader = Reader(books[book], home)
        try:
            window = wait_window("Kinds Book", reader.process.pid)
            outcomes = kinds(reader, window)
            ports.append(reader.port())
            x, y, w, h = client_geometry(window)
            wait_colour(window, START_COLOUR, at=(x + 40, y + 24))  # the first check's tile, painted
            screenshot("kinds-%d" % run_number)
            wanted = dict(expected, local=stored, cookie=stored, idb=stored)
            check(outcomes == wanted, "run %d of book %s: %s, expected %s" % (run_number + 1, book, outcomes, wanted))
            close_window(window)
            check(reader.wait_exit() == 0, "exit status 0")
        finally:
            reader.kill()
    check(ports[0] == ports[1], "the same address at every run: ports %s" % ports)
    books_data = os.path.join(home, "data", "Tessan", "Folioquay", "3.0", "eBooks")
    books_cache = os.path.join(home, "cache", "Tessan", "Folioquay", "3.0", "eBooks")
    for suffix in ("A", "B"):
        key = harness.storage_key(guid + suffix, books[suffix.lower()])
        check(os.path.isfile(os.path.join(books_data, key, "cookies.sqlite")),
              "book %s keeps its cookies in its own folder: %s" % (suffix, os.listdir(books_data)))
        check(os.path.isdir(os.path.join(books_cache, key)), "book %s has a cache folder" % suffix)


def cache_records(home, key):
    """The files of the view's disk cache for the book of that storage key,
    by path."""
    folder = os.path.join(home, "cache", "Tessan", "Folioquay", "3.0", "eBooks", key)
    found = set()
    for root, _, files in os.walk(folder):
        if "Records" in root.split(os.sep):
            found.update(os.path.relpath(os.path.join(root, f), folder) for f in files)
    return found


def case_changed_book():
    """The view keeps a book's pages, scripts and style sheets between runs
    and uses them without asking the server, yet the first run after the
    book file changed on disk shows the new bytes: also when the file was
    rewritten in place to the same size with its old modification time
    set back."""
    home = new_home("changed")
    guid = harness.book_guid("{F0F0-GUI-EDITION}")
    book = os.path.join(harness.WORK, "edition.book")
    editions = {}
    for edition in ("one", "two"):
        editions[edition] = os.path.join(harness.WORK, "edition-%s.book" % edition)
        run(harness.ARGS.fixtures, "edition-" + edition, editions[edition])
        with open(editions[edition], "rb") as f:
            editions[edition] = f.read()
    check(len(editions["one"]) == len(editions["two"]), "the two editions are of one size")
    with open(book, "wb") as f:
        f.write(editions["one"])

    def show(edition, step):
        wanted = "Edition Book - page-%s script-%s style-%s" % (edition, edition, edition)
        reader = Reader(book, home)
        try:
            window = wait_window("Edition Book", reader.process.pid)
            shown = wait_for("the page's title", lambda: re.match(r".* style-\S+$", caption(window))
                             and caption(window))
            check(shown == wanted, "%s: %r, expected %r" % (step, shown, wanted))
            # The copies are on disk before the book closes.
            key = harness.storage_key(guid, book)
            records = wait_for("the view's disk cache", lambda: len(cache_records(home, key)) >= 3 and
                               cache_records(home, key))
            close_window(window)
            check(reader.wait_exit() == 0, "%s: exit status 0" % step)
        finally:
            reader.kill()
        return records

    show("one", "first run")
    # Rewritten in place: the same size, the same inode, the old time.
    before = os.stat(book)
    with open(book, "r+b") as f:
        f.write(editions["two"])
    os.utime(book, ns=(before.st_atime_ns, before.st_mtime_ns))
    after = os.stat(book)
    check((after.st_size, after.st_mtime_ns, after.st_ino) == (before.st_size, before.st_mtime_ns, before.st_ino),
          "size, time and inode kept")
    show("two", "rewritten in place")
    # Replaced by another file, as a copy or a download does.
    with open(book + ".new", "wb") as f:
        f.write(editions["one"])
    os.replace(book + ".new", book)
    kept = show("one", "replaced")
    # Unchanged: the copies of the run before are used again, not dropped.
    again = show("one", "unchanged")
    check(kept <= again, "the unchanged book keeps its cache: %d of %d files left" % (len(kept & again), len(kept)))


DEBIAN_DOC = "/usr/share/doc/python3.11/html"  # Debian's python3.11-doc


def case_debian_doc():
    """A real documentation set nobody here wrote, packed by the packer as
    it lies in the system: its start page shows as a page, with its own
    title in the caption."""
    start = os.path.join(DEBIAN_DOC, "index.html")
    check(os.path.isfile(start), "%s is missing (Debian package python3.11-doc)" % start)
    with open(start, encoding="utf-8") as f:
        m = re.search(r"<title>(.*?)</title>", f.read(), re.S)
    check(m, "the start page has a title")
    title = html.unescape(m.group(1)).strip()
    settings = os.path.join(harness.WORK, "python.ini")
    with open(settings, "w", encoding="utf-8") as f:
        f.write("[Book]\nTitle=Python Manuals\nBookGuid={F0F0-GUI-PYTHON-DOC}\n"
                "WindowWidth=1000\nWindowHeight=700\nBorderStyleCode=2\nShowSystemMenu=1\n")
    book = os.path.join(harness.WORK, "python.book")
    run(harness.ARGS.pack, DEBIAN_DOC, "-o", book, "--settings", settings)
    reader = Reader(book, new_home("debian-doc"))
    try:
        window = wait_window("Python Manuals", reader.process.pid)
        port = reader.port()
        reader.wait_trace("document-complete top http://127.0.0.1:%d/index.html" % port)
        wanted = "Python Manuals - " + title
        wait_for("the caption '%s'" % wanted, lambda: caption(window) == wanted)
        # Text, pictures and styles: many colours, not the empty view's one.
        wait_for("the page painted", lambda: len(colours_in(window)) > 16)
        screenshot("debian-doc")
        # Without a GPU the page process, in its sandbox, paints on the
        # processor; with one the engine's own way stands.
        switch = "WEBKIT_SKIA_ENABLE_CPU_RENDERING"
        if switch not in os.environ and "LIBGL_ALWAYS_SOFTWARE" not in os.environ:
            gpu = os.path.isdir("/dev/dri") and any(n.startswith("renderD") for n in os.listdir("/dev/dri"))
            with open("/proc/%d/environ" % web_process(reader), "rb") as f:
                inherited = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
            painting = inherited.get(switch.encode())
            check(painting == (None if gpu else b"1"), "the page process's %s is %r" % (switch, painting))
        close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()


def case_utf8_book():
    """A book whose names and texts no 8-bit code page holds together
    (Japanese, Greek, accented Latin): the packer stores it as UTF-8, the
    caption shows the title, and a link to a page with such a name is
    followed in the real view."""
    src = os.path.join(harness.WORK, "utf8")
    target = "\u65e5\u672c\u8a9e/\u03ba\u03b1\u03c6\u03ad-r\u00e9sum\u00e9.html"  # 日本語/καφέ-résumé.html
    os.makedirs(os.path.join(src, os.path.dirname(target)))
    page = ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>%s</title></head>'
            '<body style="margin:0;background:%s">%s</body></html>')
    cover = '<a href="%s" style="position:fixed;left:0;top:0;right:0;bottom:0;display:block"></a>' % target
    start_title = "D\u00e9but \u2014 \u306f\u3058\u3081\u306b"  # Début — はじめに
    target_title = "\u039a\u03b1\u03c6\u03ad \u00b7 \u65e5\u672c\u8a9e"  # Καφέ · 日本語
    with open(os.path.join(src, "index.html"), "w", encoding="utf-8") as f:
        f.write(page % (start_title, "#3366cc", cover))
    with open(os.path.join(src, target), "w", encoding="utf-8") as f:
        f.write(page % (target_title, "#33cc66", ""))
    book_title = "Livre \u00e0 lire \u2014 \u65e5\u672c\u8a9e \u00b7 \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac"
    settings = os.path.join(harness.WORK, "utf8.ini")
    with open(settings, "w", encoding="utf-8") as f:
        f.write("[Book]\nTitle=%s\nBookGuid={F0F0-GUI-UTF8}\nWindowWidth=640\nWindowHeight=480\n" % book_title)
    book = os.path.join(harness.WORK, "utf8.book")
    packed = subprocess.run([harness.ARGS.pack, src, "-o", book, "--settings", settings], capture_output=True,
                            text=True)
    check(packed.returncode == 0, "packed: " + packed.stderr)
    check("stored as UTF-8" in packed.stderr, "the packer says it chose UTF-8: " + packed.stderr)
    # The locale's code page is one of those that cannot hold the texts.
    reader = Reader(book, new_home("utf8"))
    try:
        window = wait_window(book_title, reader.process.pid)
        port = reader.port()
        reader.wait_trace("document-complete top http://127.0.0.1:%d/index.html" % port)
        wanted = book_title + " - " + start_title
        wait_for("the caption '%s'" % wanted, lambda: caption(window) == wanted)
        wait_colour(window, (0x33, 0x66, 0xCC))
        screenshot("utf8-start")
        activate(window)
        click(*window_centre(window))
        wait_colour(window, (0x33, 0xCC, 0x66))
        wanted = book_title + " - " + target_title
        wait_for("the caption '%s'" % wanted, lambda: caption(window) == wanted)
        reached = reader.traces("document-complete top http://127.0.0.1:%d/%%E6%%97%%A5" % port)
        check(reached, "the linked page's address: %s" % reader.traces("document-complete"))
        screenshot("utf8-linked")
        close_window(window)
        check(reader.wait_exit() == 0, "exit status 0")
    finally:
        reader.kill()


def font_files(home):
    """The book's font files, in the reader's private folder."""
    return [f for folder in harness.private_folders(home) if os.path.isdir(os.path.join(folder, "fonts"))
            for f in os.listdir(os.path.join(folder, "fonts")) if f.startswith("__") and f.endswith(".TTF")]


def case_signals():
    """SIGTERM, SIGINT and SIGHUP close the book as its close button would,
    without the closing message: the last page is stored, the font file is
    gone, the screen saver is back, exit status 0. So also while the
    closing message is open. A second signal before the end ends the
    program at once."""
    for name in ("SIGTERM", "SIGINT", "SIGHUP", "closing message"):
        run("xset", "s", "300")
        home = new_home("signal-" + name.replace(" ", "-"))
        reader = Reader(fixture("signals"), home)
        try:
            window = wait_window("Fixture Book", reader.process.pid)
            wait_colour(window, START_COLOUR)
            port = reader.port()
            click(*window_centre(window))
            reader.wait_trace("document-complete top http://127.0.0.1:%d/second.html" % port)
            check(screen_saver_timeout() == 0, "%s: the screen saver is off" % name)
            check(len(font_files(home)) == 1, "%s: the book's font file is there: %s" % (name, font_files(home)))
            sig = getattr(signal, name, signal.SIGTERM)
            if name == "closing message":
                close_window(window)
                reader.wait_trace("closing-message")
                wait_for("the closing message", lambda: len(windows_named("Fixture Book", reader.process.pid)) > 1)
            reader.process.send_signal(sig)
            status = reader.wait_exit()
            check(status == 0, "%s: exit status %s" % (name, status))
            check(reader.traces("close-without-message"), "%s: closed by the signal" % name)
            if name != "closing message":
                check(not reader.traces("closing-message"), "%s: no closing message" % name)
        finally:
            reader.kill()
        check(read_last_page(home) == "/second.html", "%s: stored page %s" % (name, read_last_page(home)))
        check(not font_files(home), "%s: the font file is removed: %s" % (name, font_files(home)))
        check(screen_saver_timeout() == 300, "%s: the screen saver is back: %d" % (name, screen_saver_timeout()))

    # A signal met while an error box of the start-up is open (the font file
    # cannot be written: a file stands where the reader's private folders
    # should be), before the main loop runs: the box goes and the loop
    # never starts.
    run("xset", "s", "300")
    home = new_home("signal-start-up")
    os.makedirs(os.path.join(home, "runtime"))
    with open(os.path.join(home, "runtime", "folioquay"), "w") as f:
        f.write("not a folder")
    reader = Reader(fixture("signals"), home)
    try:
        box = wait_for("the error box", lambda: [w for w in windows_named("Fixture Book", reader.process.pid)
                                                 if "_NET_WM_WINDOW_TYPE_DIALOG" in prop(w, "_NET_WM_WINDOW_TYPE")])
        check(box, "an error box")
        reader.process.send_signal(signal.SIGTERM)
        status = reader.wait_exit()
        check(status == 0, "start-up: exit status %s" % status)
    finally:
        reader.kill()
    check(screen_saver_timeout() == 300, "start-up: the screen saver is back: %d" % screen_saver_timeout())

    # Two signals at once: the second does not wait for the closing steps.
    home = new_home("signal-twice")
    reader = Reader(fixture("signals"), home)
    try:
        window = wait_window("Fixture Book", reader.process.pid)
        wait_colour(window, START_COLOUR)
        reader.process.send_signal(signal.SIGSTOP)
        reader.process.send_signal(signal.SIGTERM)
        reader.process.send_signal(signal.SIGINT)
        reader.process.send_signal(signal.SIGCONT)
        status = reader.wait_exit()
        check(status in (-signal.SIGTERM, -signal.SIGINT), "ended by the second signal: status %s" % status)
        check(not os.path.exists(last_page_file(home)), "no closing step ran")
    finally:
        reader.kill()
    run("xset", "s", "300")


def pack_argument(parser):
    parser.add_argument("--pack", help="the packer, for the cases that pack a folder")


if __name__ == "__main__":
    sys.exit(harness.run_cases(harness.cases_of(globals()), "gui", pack_argument,
                               tools=("xdotool", "xprop", "xwininfo", "wmctrl", "import", "convert", "xset",
                                      "xclip")))
