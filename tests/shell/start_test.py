#!/usr/bin/python3
"""The reader started without a book: its own window, with the desktop's
recent books (a recent-files list in the case's own HOME), "Open..." through
the real file chooser, and a book file dragged onto it from another program.
The real program on the harness's display, under the session bus that
dbus-run-session made; the window read through AT-SPI.

    start_test.py --reader PATH --fixtures PATH [--shots DIR] CASE
"""

import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

import pyatspi

import harness as h
from harness import Failure, check, key, wait_for

MIME = "application/x-folioquay-book"
BOOKMARK_NS = "{http://www.freedesktop.org/standards/desktop-bookmarks}"
MIME_NS = "{http://www.freedesktop.org/standards/shared-mime-info}"

RECENT = """<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
%s
</xbel>
"""
ENTRY = """  <bookmark href="%(uri)s" added="%(when)s" modified="%(when)s" visited="%(when)s">
    <title>%(title)s</title>%(desc)s
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="%(mime)s"/>
        <bookmark:applications>
          <bookmark:application name="%(app)s" exec="&apos;%(app)s %%f&apos;" modified="%(when)s" count="1"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>"""


def entry(path, title, when, author=None, app="folioquay", mime=MIME):
    return ENTRY % {"uri": "file://" + path, "title": title, "when": when, "mime": mime, "app": app,
                    "desc": "\n    <desc>%s</desc>" % author if author else ""}


def recent_file(home):
    return os.path.join(home, "data", "recently-used.xbel")


def write_recent(home, *entries):
    os.makedirs(os.path.dirname(recent_file(home)), exist_ok=True)
    with open(recent_file(home), "w") as f:
        f.write(RECENT % "\n".join(entries))


def recent_entries(home):
    """uri -> (title, mime type, {application: count}) of the recent list."""
    try:
        root = ET.parse(recent_file(home)).getroot()
    except (OSError, ET.ParseError):  # not written yet, or being written
        return {}
    found = {}
    for b in root.iter("bookmark"):
        title = b.findtext("title")
        mime = b.find(".//%smime-type" % MIME_NS)
        apps = {a.get("name"): int(a.get("count")) for a in b.iter(BOOKMARK_NS + "application")}
        found[b.get("href")] = (title, mime.get("type") if mime is not None else None, apps)
    return found


def start(home):
    """The reader with no book, with the display's own accessibility bus;
    GSettings kept in memory (the file chooser stores its state there)."""
    return h.Reader(None, home, accessibility=True, env={"GSETTINGS_BACKEND": "memory"})


def application(pid):
    def probe():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == pid:
                return app
        return None
    return wait_for("the reader on the accessibility bus", probe)


def walk(obj):
    yield obj
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def rows(app):
    """The names of the start window's recent books, in order."""
    for o in walk(app):
        if o.getRoleName() == "list box" and o.name == "Recent Books":
            return [r.name for r in o if r is not None and r.getRoleName() == "list item"]
    return None


def focused(app):
    for o in walk(app):
        if o.getState().contains(pyatspi.STATE_FOCUSED):
            return (o.getRoleName(), o.name)
    return None


def book_opened(reader, home):
    """The book's own window, opened by the start window, which closes:
    the pid of the reader that shows it."""
    window = h.wait_window("Fixture Book")
    pid = int(re.search(r"= (\d+)", h.prop(window, "_NET_WM_PID")).group(1))
    check(pid != reader.process.pid, "the book opens in a reader of its own")
    reader.wait_exit()
    # The book's reader is started as `folioquay BOOK` is: it too puts the
    # book on the recent list.
    return pid


def end(pid):
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass


def case_recent():
    """The recent list as the desktop keeps it: a book that is there (its
    title, author, when it was read, its folder), one that is gone (shown so,
    taken off the list with Delete), one of another type left out; Enter
    opens a book, and its reader moves it to the top."""
    home = h.new_home("recent")
    book = h.fixture("classic")
    gone = os.path.join(h.WORK, "gone.book")
    other = os.path.join(h.WORK, "notes.txt")
    with open(other, "w") as f:
        f.write("not a book")
    write_recent(home,
                 entry(book, "Fixture Book", "2026-12-01T10:00:00Z", author="A. Tester"),
                 entry(gone, "Old Book", "2026-11-01T10:00:00Z", app="other"),
                 entry(other, "notes.txt", "2026-12-02T10:00:00Z", app="editor", mime="text/plain"))
    reader = start(home)
    pid = None
    try:
        reader.wait_trace("start-window shown 2")
        app = application(reader.process.pid)
        found = wait_for("the recent books", lambda: rows(app))
        check(len(found) == 2, "two books in the list: %s" % found)
        check(re.fullmatch(r"Fixture Book, A\. Tester, last read .+, in .+", found[0]),
              "the book that is there: %r" % found[0])
        check(re.fullmatch(r"Old Book, gone from .+", found[1]), "the book that is gone: %r" % found[1])
        window = h.wait_window("Folioquay", reader.process.pid)
        h.activate(window)
        wait_for("the first book chosen", lambda: focused(app) == ("list item", found[0]))
        h.screenshot("start-recent")

        key("Down")
        wait_for("the gone book chosen", lambda: focused(app) == ("list item", found[1]))
        key("Delete")
        wait_for("the gone book off the list", lambda: rows(app) == found[:1])
        wait_for("the gone book off the desktop's list",
                 lambda: "file://" + gone not in recent_entries(home) and recent_entries(home))
        check("file://" + other in recent_entries(home), "another program's file stays on the list")

        wait_for("the book chosen", lambda: focused(app) == ("list item", found[0]))
        key("Return")
        pid = book_opened(reader, home)
        wait_for("the book read again by the reader",
                 lambda: recent_entries(home).get("file://" + book, (0, 0, {}))[2].get("folioquay") == 2)
        h.screenshot("start-recent-opened")
    finally:
        reader.kill()
        if pid:
            end(pid)


def case_open():
    """An empty list says what to do; "Open..." (Ctrl+O) is the toolkit's
    file chooser over the window, showing books; the chosen book opens in a
    reader of its own, which puts it on the recent list with its type."""
    home = h.new_home("open")
    book = h.fixture("classic")
    reader = start(home)
    pid = None
    try:
        reader.wait_trace("start-window shown 0")
        app = application(reader.process.pid)
        wait_for("the empty list", lambda: rows(app) == [])
        window = h.wait_window("Folioquay", reader.process.pid)
        h.activate(window)
        h.screenshot("start-empty")
        key("ctrl+o")
        chooser = h.wait_window("Open a Book", reader.process.pid)
        check(h.window_type(chooser) == "DIALOG", "the chooser is a dialog")
        check(str(window) in h.prop(chooser, "WM_TRANSIENT_FOR") or
              hex(window) in h.prop(chooser, "WM_TRANSIENT_FOR"), "the chooser belongs to the window")
        filters = [o.name for o in walk(app) if o.getRoleName() in ("combo box", "menu item") and o.name]
        check("Books" in filters, "the chooser shows books: %s" % filters)
        h.activate(chooser)
        key("ctrl+l")
        h.type_text(book)
        # Enter opens what the location holds once it holds all of it.
        wait_for("the book's path in the chooser", lambda: any(
            o.getRoleName() == "text" and o.queryText().getText(0, -1) == book for o in walk(app)))
        h.screenshot("start-chooser")
        # The chooser takes Enter only once it has looked at the folder the
        # location names; on a loaded machine that may be after the key.
        for attempt in range(4):
            key("Return")
            try:
                wait_for("the chooser to close", lambda: chooser not in h.windows_of(reader), timeout=5)
                break
            except Failure:
                check(attempt < 3, "the chooser takes the book")
        pid = book_opened(reader, home)
        wait_for("the book on the recent list with its type",
                 lambda: recent_entries(home).get("file://" + book, (None, None, {}))[:2] == ("Fixture Book", MIME))
    finally:
        reader.kill()
        if pid:
            end(pid)


DRAG_SOURCE = r"""
import sys
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
uri = sys.argv[1]
window = Gtk.Window(title="Drag Source")
window.set_default_size(160, 120)
window.move(20, 20)
area = Gtk.EventBox()
area.add(Gtk.Label(label="book"))
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                     Gdk.DragAction.COPY)
area.connect("drag-data-get", lambda w, c, data, i, t: data.set_uris([uri]))
window.add(area)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


def case_drop():
    """A book file dragged from another program (a file manager's drag:
    text/uri-list) and dropped on the window opens."""
    home = h.new_home("drop")
    book = h.fixture("classic")
    reader = start(home)
    source = subprocess.Popen(["/usr/bin/python3", "-c", DRAG_SOURCE, "file://" + book],
                              env=h.reader_env(home), stderr=subprocess.DEVNULL)
    pid = None
    try:
        reader.wait_trace("start-window shown 0")
        window = h.wait_window("Folioquay", reader.process.pid)
        drag = h.wait_window("Drag Source", source.pid)
        h.settled_client_geometry(drag)
        h.settled_client_geometry(window)
        sx, sy = h.window_centre(drag)
        tx, ty = h.window_centre(window)
        h.run("xdotool", "mousemove", str(sx), str(sy), "mousedown", "1")
        # The toolkit starts a drag once the pointer has moved a little
        # with the button held; the drop target sees it pass over.
        for i in range(1, 21):
            h.run("xdotool", "mousemove", str(sx + (tx - sx) * i // 20), str(sy + (ty - sy) * i // 20))
            h.quiet(0.03, "the pointer moves as a hand moves it")
        h.run("xdotool", "mouseup", "1")
        reader.wait_trace("start-window drop file://" + book)
        pid = book_opened(reader, home)
        h.screenshot("start-dropped")
    finally:
        reader.kill()
        source.kill()
        source.wait()
        if pid:
            end(pid)


if __name__ == "__main__":
    sys.exit(h.run_cases(h.cases_of(globals()), "start"))
