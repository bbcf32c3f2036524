#!/usr/bin/python3
"""The reader through the accessibility tree, as a screen reader reads it:
the real program on fixture books, on the display the harness made and the
session bus that dbus-run-session made, read with AT-SPI and
driven with the keyboard alone.

    a11y_test.py --reader PATH --fixtures PATH [--shots DIR] CASE
"""

import faulthandler
import re
import sys

import pyatspi

import harness as h
from harness import Failure, check, run, wait_for

COMMANDS = ["Back", "Forward", "Stop", "Refresh", "Home", "Find", "Print", "About", "Close"]
START_COLOUR = (0x2E, 0x8B, 0x57)  # the fixtures' first page


# ---- the accessibility tree ----

def application(pid):
    """The reader's application object, once it is on the bus."""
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


def window(app, role, name):
    """A window of the reader by its role and accessible name (a pattern)."""
    def probe():
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.getRoleName() == role and re.fullmatch(name, w.name or "") and \
                    w.getState().contains(pyatspi.STATE_SHOWING):
                return w
        return None
    return wait_for("%s '%s'" % (role, name), probe)


def no_window(app, role, name):
    wait_for("%s '%s' to close" % (role, name), lambda: not any(
        w is not None and w.getRoleName() == role and re.fullmatch(name, w.name or "") and
        w.getState().contains(pyatspi.STATE_SHOWING)
        for w in (app.getChildAtIndex(i) for i in range(app.childCount))))


def all_of(root, role):
    return [o for o in walk(root) if o.getRoleName() == role]


def one(root, role, name):
    found = [o for o in walk(root) if o.getRoleName() == role and o.name == name]
    check(len(found) == 1, "one %s named '%s' under '%s', found %d" % (role, name, root.name, len(found)))
    return found[0]


def sensitive(obj):
    return obj.getState().contains(pyatspi.STATE_SENSITIVE)


def focused(root):
    """(role, name) of the object that has the keyboard under root."""
    for o in walk(root):
        if o.getState().contains(pyatspi.STATE_FOCUSED):
            return (o.getRoleName(), o.name)
    return None


def wait_focus(root, expected, what):
    try:
        wait_for(what, lambda: focused(root) == expected)
    except Failure:
        raise Failure("%s: the focus is on %s, expected %s" % (what, focused(root), expected))


key = h.key


def buttons_of(root):
    return [(b.name, sensitive(b)) for b in all_of(root, "push button")]


def check_buttons(bar, expected, what):
    """expected: (name, enabled) in the toolbar's order; every button also
    says what it does."""
    try:
        wait_for(what, lambda: buttons_of(bar) == expected)
    except Failure:
        raise Failure("%s: buttons %s, expected %s" % (what, buttons_of(bar), expected))
    for b in all_of(bar, "push button"):
        check(b.description and b.description != b.name, "%s says what it does: '%s'" % (b.name, b.description))


def check_about(app):
    """The About box: its lines named, the book's web site and e-mail
    address links (only those it has), reached with Tab in the order they
    stand; Enter on OK closes it."""
    about = window(app, "dialog", "About")
    for name in ("Access Book|Skin Book", "Ada Writer|Skin Author"):
        check(any(re.fullmatch(name, l.name or "") for l in all_of(about, "label")), "the About box shows " + name)
    links = [l.name for l in all_of(about, "link") if l.getState().contains(pyatspi.STATE_SHOWING)]
    check(links in (["https://www.example.org/ada", "ada@example.org"], ["https://www.example.org/skin"]),
          "the About box's links: %s in %s" % (links, [(o.getRoleName(), o.name) for o in walk(about)]))
    wait_focus(about, ("push button", "OK"), "the About box opens on OK")
    # Every line that has a text, in the order they stand: the title, the
    # description, the author, the links, the reader's own line.
    lines = [l.name for l in all_of(about, "label") if l.name and l.getState().contains(pyatspi.STATE_SHOWING)]
    check(len(lines) == 3 and lines[2].startswith("Folioquay reader"), "the About box's lines: %s" % lines)
    described = [t for t in all_of(about, "text") if t.name == "Description" and
                 t.getState().contains(pyatspi.STATE_SHOWING)]
    order = [("label", lines[0])] + [("text", "Description")] * len(described) + [("label", lines[1])] + \
        [("link", l) for l in links] + [("label", lines[2]), ("push button", "OK")]
    for expected in order:
        key("Tab")
        wait_focus(about, expected, "Tab in the About box")
    shot("about")
    key("Return")
    no_window(app, "dialog", "About")


def shot(name):
    h.screenshot("a11y-" + name)


# ---- cases ----

def case_classic():
    """A book with every command on its toolbar: the opening message, the
    toolbar's buttons and their states, F6 and the arrows to the About box
    and back, Back and Forward following the history, the find dialog."""
    reader = h.Reader(h.fixture("access"), h.new_home("classic"), accessibility=True)
    try:
        port = reader.port()
        reader.wait_trace("opening-message")
        app = application(reader.process.pid)

        # The opening message: its text named and a keyboard stop, OK first.
        message = window(app, "dialog", "Access Book")
        text = one(message, "text", "Message")
        body = text.queryText().getText(0, -1)
        check("reader@example.com" in body, "the message's text: %r" % body)
        one(message, "push button", "OK")
        wait_focus(message, ("push button", "OK"), "the message opens on OK")
        key("Tab")
        wait_focus(message, ("text", "Message"), "Tab to the text")
        key("Tab")
        wait_focus(message, ("push button", "OK"), "Tab back to OK")
        key("Return")
        no_window(app, "dialog", "Access Book")

        # The main window: named by its caption, the page a child of it.
        frame = window(app, "frame", r"Access Book( - .*)?")
        reader.wait_trace("document-complete top http://127.0.0.1:%d/index.html" % port)
        main = h.wait_window("Access Book", reader.process.pid)
        wait_for("the caption to take the page's title", lambda: frame.name == "Access Book - Start")
        check(frame.name == run("xdotool", "getwindowname", str(main)).strip(), "the frame's name is the caption")
        check(len([d for d in all_of(frame, "document web") if d.name == "Start"]) == 1, "the page is in the frame")
        bar = one(frame, "tool bar", "Toolbar")
        check_buttons(bar, [(n, n not in ("Back", "Forward")) for n in COMMANDS], "the first page")
        shot("toolbar-first-page")

        # The keyboard alone: F6 to the toolbar, the arrows along it, Enter.
        h.activate(main)
        key("F6")
        wait_focus(bar, ("push button", "Stop"), "F6 to the first button that works")
        for name in ("Refresh", "Home", "Find", "Print", "About"):
            key("Right")
            wait_focus(bar, ("push button", name), "Right")
        key("Return")
        check_about(app)
        wait_focus(bar, ("push button", "About"), "back from the About box")
        key("ctrl+F6")
        wait_focus(bar, None, "Ctrl+F6 to the page")
        key("F6")
        wait_focus(bar, ("push button", "About"), "F6 to the button left last")

        # Back and Forward follow the history; a Back that turns off hands
        # the focus to the Forward that turned on.
        x, y, w, hgt = h.client_geometry(main)
        h.wait_colour(main, START_COLOUR, (x + w // 2, y + hgt // 2))
        h.click(x + w // 2, y + hgt // 2)
        reader.wait_trace("history back -")
        check_buttons(bar, [(n, n != "Forward") for n in COMMANDS], "the second page")
        key("F6")  # the click gave the page the keyboard
        wait_focus(bar, ("push button", "About"), "F6 after a click on the page")
        key("Home")
        wait_focus(bar, ("push button", "Back"), "Home")
        key("space")
        reader.wait_trace("history - forward")
        check_buttons(bar, [(n, n != "Back") for n in COMMANDS], "back on the first page")
        wait_focus(bar, ("push button", "Forward"), "the focus handed on")
        shot("toolbar-back-greyed")

        # The find dialog: its controls named, Tab in order, the word about
        # a search that found nothing in the dialog itself.
        key("F6", "ctrl+f")
        find = window(app, "dialog", "Find")
        entry = one(find, "text", "Find what")
        for role, name in (("check box", "Match whole word only"), ("check box", "Match case"),
                           ("radio button", "Up"), ("radio button", "Down"), ("push button", "Find Next"),
                           ("push button", "Close")):
            one(find, role, name)
        status = all_of(find, "status bar")
        check(len(status) == 1 and not status[0].name, "an empty status line: %s" % [s.name for s in status])
        wait_focus(find, ("text", "Find what"), "the dialog opens on its text")
        h.type_text("zebra")
        for expected in (("check box", "Match whole word only"), ("check box", "Match case"),
                         ("radio button", "Down"), ("push button", "Find Next"), ("push button", "Close"),
                         ("text", "Find what")):
            key("Tab")
            wait_focus(find, expected, "Tab in the find dialog")
        key("Return")
        reader.wait_trace("find-none")
        wait_for("the word about the search", lambda: status[0].name == "Cannot find \u201czebra\u201d.")
        check(entry.queryText().getText(0, -1) == "zebra", "the text stays")
        shown = [(w.getRoleName(), w.name) for w in (app.getChildAtIndex(i) for i in range(app.childCount))
                 if w is not None and w.getState().contains(pyatspi.STATE_SHOWING)]
        check(shown == [("frame", frame.name), ("dialog", "Find")], "no message box besides: %s" % shown)
        shot("find-not-found")
        key("ctrl+a")
        # The page's one word is "next"; the first search starts after the
        # body's first character.
        h.type_text("ext")
        key("Return")
        reader.wait_trace("find-found")
        wait_for("the word about the match", lambda: status[0].name == "1 of 1")
        key("Escape")
        no_window(app, "dialog", "Find")

        # Close, by the keyboard.
        h.activate(main)
        key("F6")
        wait_focus(bar, ("push button", "Forward"), "F6 once more")
        key("End", "Return")
        check(reader.wait_exit() == 0, "Close ends the book")
    finally:
        reader.kill()


def case_skin():
    """A skinned book: its picture buttons are push buttons with names, Back
    and Forward off while there is nowhere to go, the keyboard walks them,
    and a tool can press one."""
    reader = h.Reader(h.fixture("skin"), h.new_home("skin"), accessibility=True)
    try:
        app = application(reader.process.pid)
        port = reader.port()
        frame = window(app, "frame", r"Skin Book( - .*)?")
        reader.wait_trace("document-complete top http://127.0.0.1:%d/index.html" % port)
        main = h.wait_window("Skin Book", reader.process.pid)
        wait_for("the caption to take the page's title", lambda: frame.name == "Skin Book - Start")
        check(frame.name == run("xdotool", "getwindowname", str(main)).strip(), "the frame's name is the caption")
        check(len([d for d in all_of(frame, "document web") if d.name == "Start"]) == 1, "the page is in the frame")
        names = ["Back", "Forward", "Close", "About", "Print", "Home"]
        check_buttons(frame, [(n, n not in ("Back", "Forward")) for n in names], "the first page")

        x, y, w, hgt = h.client_geometry(main)
        h.wait_colour(main, START_COLOUR, (x + 120, y + 150))
        h.click(x + 120, y + 150)  # the page, a link all over
        reader.wait_trace("history back -")
        check_buttons(frame, [(n, n != "Forward") for n in names], "the second page")
        shot("skin-forward-greyed")

        h.activate(main)
        key("F6")
        wait_focus(frame, ("push button", "Back"), "F6 to the first skin button")
        for name in ("Close", "About"):  # Forward is off
            key("Right")
            wait_focus(frame, ("push button", name), "Right")
        shot("skin-focus")
        key("Return")
        check_about(app)
        wait_focus(frame, ("push button", "About"), "back from the About box")

        # A tool presses Home, then Close.
        home = one(frame, "push button", "Home")
        action = home.queryAction()
        check(action.nActions == 1 and action.getName(0) == "click", "Home can be pressed")
        action.doAction(0)
        reader.wait_trace("document-complete top http://127.0.0.1:%d/index.html" % port, 2)
        one(frame, "push button", "Close").queryAction().doAction(0)
        check(reader.wait_exit() == 0, "Close ends the book")
    finally:
        reader.kill()


if __name__ == "__main__":
    # A question on the accessibility bus that never gets its answer shows
    # where it hung before the test's time runs out.
    faulthandler.dump_traceback_later(150, exit=True)
    sys.exit(h.run_cases(h.cases_of(globals()), "a11y", tools=("xdotool", "xwininfo", "xprop", "import", "convert")))
