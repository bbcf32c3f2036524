#!/usr/bin/python3
"""The viewer's commands and the browser event policy, end to end: the real
reader on fixture books, on the display the harness made,
driven with xdotool and read with screenshots, xclip, the trace lines and
the printed PDFs.

    commands_test.py --reader PATH --fixtures PATH [--shots DIR] CASE

The window helpers are the harness's (tests/gui/harness.py).
"""

import glob
import os
import re
import shutil
import subprocess
import sys

import harness as h
from harness import Failure, check, run, wait_for, client_geometry, pixel, screenshot

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Commands Book"
START_COLOUR = (0x2E, 0x8B, 0x57)
SECOND_COLOUR = (0xB0, 0x30, 0x60)
THIRD_COLOUR = (0x46, 0x82, 0xB4)
ACTION_COLOUR = (0xD2, 0xB4, 0x8C)  # the pages that are one big link or button
MENU_WHITE = (0xFF, 0xFF, 0xFF)


def fixture(name, start=None):
    return h.fixture(name, *([start] if start else []))


def start(name, start_page=None, home=None, env=None):
    """The reader on a fixture book, its main window active and the first
    page complete."""
    reader = h.Reader(fixture(name, start_page), h.new_home(home or name), env=env)
    window = h.wait_window_titled(TITLE, reader.process.pid)
    reader.wait_trace("document-complete top")
    h.activate(window)
    return reader, window


def click_page(window, colour):
    """Clicks the page's action area once it is painted there."""
    at = page_point(window)
    h.wait_colour(window, colour, at)
    h.click(*at)


def handled_keys(reader):
    """Waits until the reader has handled every key sent before: Ctrl+0 at
    the page's own zoom changes nothing and is traced in its turn."""
    count = len(reader.traces("zoom "))
    key("ctrl+0")
    reader.wait_trace("zoom ", count + 1)


def windows_of(reader):
    return h.windows_of(reader)


def main_window(reader):
    # The main window is the first one mapped; dialogs come later.
    windows = h.windows_matching("^" + TITLE, reader.process.pid)
    return windows[0] if windows else None


def key(*keys):
    h.key(*keys)


def page_point(window, dy=60):
    """A point of the page below its line of text."""
    x, y, w, hgt = client_geometry(window)
    return x + w // 2, y + hgt - dy


def plain_point(window):
    """A point of the page beside its line of text, on no link."""
    x, y, w, hgt = client_geometry(window)
    return x + w - 60, y + 20


def caption(window):
    return h.caption(window)


def right_click(x, y):
    h.click(x, y, button=3)


def menu_shown_at(x, y):
    # The menu opens at the pointer, white on the page's colour.
    return pixel(x + 30, y + 10) == MENU_WHITE


def close(reader, window):
    h.close_window(window)
    check(reader.wait_exit() == 0, "exit status 0")


# ---- cases ----

def case_copy_keys():
    """Ctrl+A and Ctrl+C copy the page's text; with DisableCopy the keys do
    nothing, with Shift held as well, and the clipboard keeps what it had."""
    reader, window = start("plain")
    try:
        h.set_clipboard("before")
        key("ctrl+a")
        key("ctrl+c")
        wait_for("the page's text on the clipboard", lambda: "words to copy" in (h.clipboard() or ""))
        close(reader, window)
    finally:
        reader.kill()

    reader, window = start("nocopy")
    try:
        h.set_clipboard("before")
        for keys in (("ctrl+a", "ctrl+c"), ("ctrl+shift+a", "ctrl+shift+c"), ("ctrl+x",)):
            key(*keys)
        # The keys are taken away before the view sees them.
        handled_keys(reader)
        check(h.clipboard() == "before", "the clipboard is unchanged: %r" % h.clipboard())
        check(reader.process.poll() is None, "the reader runs on")
        close(reader, window)
    finally:
        reader.kill()


def case_escape():
    """Escape closes the book with EscapeCloses and goes to the page
    without it; with it, Escape goes to the page while a field of any kind
    has the focus, in any frame."""
    reader, window = start("escape")
    try:
        key("Escape")
        check(reader.wait_exit() == 0, "Escape closes the book, exit status 0")
    finally:
        reader.kill()

    reader, window = start("escape", "/fields.html")
    try:
        # Tab walks the fields in order, the frame's field among them.
        for number, field in enumerate(("text", "area", "list", "editable", "inner"), 1):
            key("Tab")
            wait_for("the focus in %s" % field, lambda: caption(window) == TITLE + " - focus " + field)
            key("Escape")
            wait_for("Escape in %s" % field,
                     lambda: caption(window) == TITLE + " - Escape %d in %s" % (number, field))
            check(reader.process.poll() is None, "Escape in %s leaves the book open" % field)
        key("Tab")
        wait_for("the focus on the button", lambda: caption(window) == TITLE + " - focus button")
        key("Escape")
        check(reader.wait_exit() == 0, "Escape on a button closes the book, exit status 0")
    finally:
        reader.kill()

    reader, window = start("plain")
    try:
        key("Escape")
        handled_keys(reader)
        check(reader.running(), "without EscapeCloses the book stays open")
        close(reader, window)
    finally:
        reader.kill()


def case_new_windows():
    """Ctrl+N opens nothing; a link with a new-window target goes to the
    desktop's browser, never to a second view; a page's close() leaves the
    book open."""
    reader, window = start("plain")
    try:
        before = windows_of(reader)
        key("ctrl+n")
        key("ctrl+shift+n")
        handled_keys(reader)
        h.quiet(1.5, "a window the keys made would be mapped by the window manager later")
        check(windows_of(reader) == before, "no new window: %s, before %s" % (windows_of(reader), before))
        check(not reader.traces("new-window"), "no new-window request")
        close(reader, window)
    finally:
        reader.kill()

    reader, window = start("nocopy", "/newwindow.html")
    try:
        before = windows_of(reader)
        click_page(window, ACTION_COLOUR)
        reader.wait_trace("new-window http://www.example.com/outside.html")
        h.quiet(1.0, "a window of the reader's own would be mapped by the window manager later")
        check(windows_of(reader) == before, "the reader opens no window of its own")
        check(caption(window) == TITLE + " - New Window", "the page stays: " + caption(window))
        close(reader, window)
    finally:
        reader.kill()

    # A page of the book asked for in a new window opens in the view: by a
    # link with a target, and by a script.
    for page, title in (("/bookwindow.html", "Second"), ("/openwindow.html", "Third")):
        reader, window = start("plain", page)
        try:
            before = windows_of(reader)
            port = reader.port()
            click_page(window, ACTION_COLOUR)
            h.wait_caption(window, TITLE + " - " + title)
            check(reader.traces("new-window http://127.0.0.1:%d/%s.html" % (port, title.lower())),
                  "a new-window request: %s" % reader.traces("new-window"))
            check(windows_of(reader) == before, "no window of its own")
            close(reader, window)
        finally:
            reader.kill()

    reader, window = start("plain", "/close.html")
    try:
        click_page(window, ACTION_COLOUR)
        reader.wait_trace("page-close refused")
        handled_keys(reader)
        check(reader.running(), "a page's close() does not close the book")
        check(main_window(reader) == window, "the window stays")
        close(reader, window)
    finally:
        reader.kill()


def case_caption():
    """The caption follows the page title: book name, " - ", page title; a
    page without a title leaves the book's name; "Untitled" for a book
    without one."""
    reader, window = start("plain")
    try:
        wait_for("the caption", lambda: caption(window) == TITLE + " - Start")
        click_page(window, START_COLOUR)
        h.wait_caption(window, TITLE + " - Second")
        close(reader, window)
    finally:
        reader.kill()

    reader, window = start("plain", "/untitled.html")
    try:
        # A title would come before the page completes; any change of the
        # caption it made is handled before the key that follows.
        handled_keys(reader)
        check(caption(window) == TITLE, "a page without a title: %r" % caption(window))
        close(reader, window)
    finally:
        reader.kill()

    reader = h.Reader(fixture("untitled"), h.new_home("untitled"))
    try:
        window = h.wait_window("Untitled - Start", reader.process.pid)
        close(reader, window)
    finally:
        reader.kill()


def case_context_menu():
    """The view's own menu with the reader's View Source and Print; trimmed
    menus without their items and without separators; DisableContextMenu
    shows its message on every right-click and no menu."""
    reader, window = start("plain")
    try:
        x, y = plain_point(window)
        right_click(x, y)
        line = reader.wait_trace("context-menu")[-1]
        check(re.search(r"context-menu 0 [0-9,]*,-,2139,27 ", line), "the view's menu and ours: " + line)
        wait_for("the menu", lambda: menu_shown_at(x, y))
        screenshot("context-menu-plain")
        # The last item but one: View Source, in a window of its own.
        key("Up")
        key("Up")
        key("Return")
        address = "http://127.0.0.1:%d/index.html" % reader.port()
        source = h.wait_window(address, reader.process.pid)
        screenshot("view-source")
        h.close_window(source)
        wait_for("the source window to close", lambda: source not in windows_of(reader))
        check(reader.running() and main_window(reader) == window, "the book stays open")
        close(reader, window)
    finally:
        reader.kill()

    for name, wanted, unwanted in (("noviewsource", "27", "2139"), ("noprint", "2139", "27")):
        reader, window = start(name)
        try:
            x, y = plain_point(window)
            right_click(x, y)
            line = reader.wait_trace("context-menu")[-1]
            ids = line.split()[2].split(",")
            check("-" not in ids and unwanted not in ids and wanted in ids, "%s: %s" % (name, line))
            wait_for("the trimmed menu", lambda: menu_shown_at(x, y))
            screenshot("context-menu-" + name)
            key("Escape")
            close(reader, window)
        finally:
            reader.kill()

    reader, window = start("nomenu")
    try:
        x, y = page_point(window)
        for attempt in range(2):
            right_click(x, y)
            dialog = h.wait_other_window(reader, [window], "the message")
            check(caption(dialog) == TITLE, "the message box is the application's: %r" % caption(dialog))
            if attempt == 0:
                screenshot("context-menu-message")
            h.press_ok(dialog)
            h.wait_gone(dialog, reader, "the message to close")
            h.quiet(0.5, "a menu that followed the message would be drawn in a moment")
            check(not menu_shown_at(x, y), "no menu follows the message")
            h.activate(window)
        shown = [l for l in reader.traces("context-menu") if " none " in l]
        check(len(shown) == 2, "the message on every right-click: %s" % shown)
        close(reader, window)
    finally:
        reader.kill()

    reader, window = start("nomenu-silent")
    try:
        x, y = page_point(window)
        right_click(x, y)
        check(" none " in reader.wait_trace("context-menu")[-1], "no menu: %s" % reader.traces("context-menu"))
        h.quiet(1.0, "a message or a menu would be mapped and drawn in a moment")
        check(windows_of(reader) == [window], "no message without a text")
        check(not menu_shown_at(x, y), "and no menu")
        close(reader, window)
    finally:
        reader.kill()


class Printer:
    """A printer of the case's own: CUPS with the cups-pdf driver, writing
    into a folder of the case (tests that print side by side, from other
    builds too, never see each other's files), and the default of the
    readers given its env."""

    def __init__(self):
        missing = [t for t in ("cupsd", "lpadmin", "lpstat") if not shutil.which(t)]
        check(not missing, "not installed (cups): " + " ".join(missing))
        ppd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd"
        check(os.access(ppd, os.R_OK), "%s is missing (printer-driver-cups-pdf)" % ppd)
        scheduler = lambda: "is running" in run("lpstat", "-r", check_status=False)
        if not scheduler():
            # Left running: other tests may print.
            os.makedirs("/run/cups", exist_ok=True)
            run("cupsd")
            wait_for("the print system", scheduler)
        self.name = "folioquay-test-%d" % os.getpid()
        self.folder = os.path.join(h.WORK, "printed")
        os.makedirs(self.folder, mode=0o777)
        os.chmod(self.folder, 0o777)  # cups-pdf writes as its own user
        # cups-pdf:/NAME reads the settings of /etc/cups/cups-pdf-NAME.conf.
        self.settings = "/etc/cups/cups-pdf-%s.conf" % self.name
        with open(self.settings, "w") as f:
            f.write("Out %s\n" % self.folder)
        run("lpadmin", "-p", self.name, "-v", "cups-pdf:/" + self.name, "-E", "-P", ppd)
        self.env = {"PRINTER": self.name}

    def files(self):
        return sorted(glob.glob(os.path.join(self.folder, "*.pdf")))

    def close(self):
        run("lpadmin", "-x", self.name, check_status=False)
        os.remove(self.settings)


def pdf_pages(path):
    m = re.search(r"^Pages:\s+(\d+)", run("pdfinfo", path), re.M)
    return int(m.group(1))


def dark_rows(path, page):
    """For one page of a PDF drawn in grey at 50 dpi: the height in pixels
    and the rows that hold any dark pixel."""
    out = os.path.join(h.WORK, "page")
    run("pdftoppm", "-gray", "-r", "50", "-f", str(page), "-l", str(page), "-singlefile", path, out)
    with open(out + ".pgm", "rb") as f:
        data = f.read()
    m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(m.group(1)), int(m.group(2))
    pixels = data[m.end():]
    rows = {y for y in range(height) if min(pixels[y * width:(y + 1) * width]) < 128}
    return height, rows


def check_bands(path, page):
    height, rows = dark_rows(path, page)
    # The paper's margins and the room of our lines, in points of an A4
    # page's 842: the page's own text starts below the one and ends above
    # the other.
    top, bottom = int(height * 50 / 842), int(height * 80 / 842)
    check(any(y < top for y in rows), "%s page %d: the header band is blank" % (path, page))
    check(any(y >= height - bottom for y in rows), "%s page %d: the footer band is blank" % (path, page))


def case_link_menu():
    """The menu of a link tells the truth: for a link into the book no new
    window and no download, and Copy Link Location copies the link's place
    in the book; for a link out of the book its address. The author's ban
    on copying still takes the copy away."""
    new_window, download, copy = "2137", "2268", "2262"
    # Book, page, the items there and not there, what the copy gives.
    rows = (("plain", "/menu.html", [copy], [new_window, download], "/library/json\u00e9.html#json.dumps"),
            ("plain", "/newwindow.html", [copy, new_window], [], "http://www.example.com/outside.html"),
            ("nocopy", "/menu.html", [], [copy, new_window, download], None))
    for book, page, there, gone, copied in rows:
        reader, window = start(book, page)
        try:
            x, y = page_point(window)
            right_click(x, y)
            line = reader.wait_trace("context-menu")[-1]
            fields = line.split()
            ids = fields[2].split(",")
            check(fields[1] == "5", "%s %s: a link's menu: %s" % (book, page, line))
            check(all(i in ids for i in there) and not any(i in ids for i in gone),
                  "%s %s: %s there, %s gone: %s" % (book, page, there, gone, line))
            wait_for("the menu", lambda: menu_shown_at(x, y))
            if copied:
                screenshot("link-menu-" + page.strip("/").split(".")[0])
                h.set_clipboard("before")
                # From the bottom of the menu up to the copy item.
                items = [i for i in ids if i != "-"]
                for _ in range(len(items) - items.index(copy)):
                    key("Up")
                key("Return")
                wait_for("the link on the clipboard", lambda: h.clipboard() == copied)
            else:
                key("Escape")
            close(reader, window)
        finally:
            reader.kill()


def case_page_messages():
    """The console messages of the book's pages (a script error, a warning
    of the page, a script that is not there) reach the log at debug level,
    with the page and, where the engine knows it, the line; without G_MESSAGES_DEBUG they are not
    written."""
    reader, window = start("plain", "/errors.html", env={"G_MESSAGES_DEBUG": "folioquay"})
    try:
        page = "http://127.0.0.1:%d/errors.html" % reader.port()
        for wanted in ("page %s (error) %s:4: ReferenceError: Can't find variable: notDefined" % (page, page),
                       # The engine gives no line for the console's own calls.
                       "page %s (warning) %s: a warning of the page" % (page, page),
                       "page %s (error) http://127.0.0.1:%d/missing.js: Failed to load resource: the server "
                       "responded with a status of 404" % (page, reader.port())):
            reader.wait_stderr(wanted)
        close(reader, window)
    finally:
        reader.kill()

    reader, window = start("plain", "/errors.html", home="quiet")
    try:
        h.quiet(1.0, "the page's messages would be written in a moment")
        check(not [l for l in reader.stderr_lines() if "notDefined" in l], "no page messages without debug")
        close(reader, window)
    finally:
        reader.kill()


def case_printing():
    """Ctrl+P prints the page at once on the default printer: the PDF we
    compose holds the page's text, "Page 1 of N" ("Strona 1 z N" in Polish)
    and the page's place in the book; the
    printer's file has as many pages and something in the header and footer
    bands. Ctrl+Shift+P prints through the print dialog; without a printer
    the dialog opens, and prints to a file; a failure it cannot mend is
    said. A page's print() prints too; with DisablePrint neither prints."""
    printer = Printer()
    try:
        print_cases(printer)
    finally:
        printer.close()


def print_in_dialog(reader, window, what):
    """The print dialog over the window, its printer chosen: Enter prints.
    The dialog takes Enter only once its printers are listed; on a loaded
    machine that may be after the key."""
    dialog = h.wait_other_window(reader, [window], "the print dialog (%s)" % what)
    check(h.caption(dialog) == "Print", "%s: the print dialog, not %r" % (what, h.caption(dialog)))
    check(re.search(r"window id # 0x0*%x\b" % window, h.prop(dialog, "WM_TRANSIENT_FOR")),
          "%s: the dialog belongs to the main window" % what)
    screenshot("print-dialog")
    for attempt in range(6):
        h.activate(dialog)
        key("Return")
        try:
            h.wait_gone(dialog, reader, "the print dialog to close", timeout=5)
            return
        except Failure:
            check(attempt < 5, "%s: the dialog prints" % what)


def print_cases(printer):
    sent = "print-sent %s " % printer.name
    env = dict(printer.env, FOLIOQUAY_PRINT_KEEP=os.path.join(h.WORK, "kept"))
    reader, window = start("plain", "/print.html", env=env)
    try:
        key("ctrl+p")
        line = reader.wait_trace("print-", timeout=60)[-1]
        check(line.startswith(sent), "printed on the default printer: " + line)
        composed = line.split()[2]
        text = run("pdftotext", "-layout", composed, "-")
        pages = pdf_pages(composed)
        for wanted in ("Printed words of the book", "Print Me", "Page 1 of %d" % pages, "/print.html"):
            check(wanted in text, "the composed PDF holds %r:\n%s" % (wanted, text))
        check("127.0.0.1" not in text and "Strona" not in text,
              "no loopback address and no other language on paper:\n" + text)
        printed = wait_for("the printer's file", printer.files, 60, 0.2)[0]
        wait_for("the printer's file complete", lambda: subprocess.run(["pdfinfo", printed],
                                                                       capture_output=True).returncode == 0, 30, 0.2)
        check(pdf_pages(printed) == pages, "the printer's file has %d pages, composed %d" % (pdf_pages(printed), pages))
        for page in range(1, pages + 1):
            check_bands(printed, page)
        if h.ARGS.shots:
            os.makedirs(h.ARGS.shots, exist_ok=True)
            run("pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", printed,
                os.path.join(h.ARGS.shots, "printed-page"))
        # Ctrl+Shift+P asks first, on the default printer.
        key("ctrl+shift+p")
        print_in_dialog(reader, window, "Ctrl+Shift+P")
        line = reader.wait_trace("print-", 2, timeout=60)[-1]
        check(line.startswith(sent), "printed through the dialog on the default printer: " + line)
        close(reader, window)
    finally:
        reader.kill()

    # The header's words in the desktop's language; the book's own texts
    # (its title, the page) stay as written.
    polish = dict(env, LANGUAGE="pl", LANG="C.UTF-8", LC_ALL="")
    reader, window = start("plain", "/print.html", home="polish", env=polish)
    try:
        key("ctrl+p")
        line = reader.wait_trace("print-", timeout=60)[-1]
        check(line.startswith(sent), "printed in Polish: " + line)
        text = run("pdftotext", "-layout", line.split()[2], "-")
        pages = pdf_pages(line.split()[2])
        for wanted in ("Printed words of the book", "Print Me", "Strona 1 z %d" % pages, "/print.html"):
            check(wanted in text, "the Polish composed PDF holds %r:\n%s" % (wanted, text))
        check("Page 1 of" not in text, "no English header in Polish:\n" + text)
        close(reader, window)
    finally:
        reader.kill()

    reader, window = start("plain", "/scriptprint.html", home="scriptprint", env=printer.env)
    try:
        click_page(window, ACTION_COLOUR)
        line = reader.wait_trace("print-", timeout=60)[-1]
        check(line.startswith(sent), "a page's print() prints: " + line)
        # And the context menu's Print, its last item.
        x, y = plain_point(window)
        right_click(x, y)
        reader.wait_trace("context-menu")
        wait_for("the menu", lambda: menu_shown_at(x, y))
        key("Up")
        key("Return")
        line = reader.wait_trace("print-", 2, timeout=60)[-1]
        check(line.startswith(sent), "the menu's Print prints: " + line)
        close(reader, window)
    finally:
        reader.kill()

    # No print system to ask: the print dialog opens, on its printer that
    # writes a file, named after the page, in the reader's documents folder.
    home = h.new_home("noprinter")
    papers = os.path.join(home, "papers")
    os.makedirs(os.path.join(home, "config"))
    with open(os.path.join(home, "config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOCUMENTS_DIR="%s"\n' % papers)
    os.makedirs(papers)
    noprinter = {"CUPS_SERVER": os.path.join(h.WORK, "no-cups.sock"), "GSETTINGS_BACKEND": "memory"}
    reader, window = start("plain", "/print.html", home="noprinter", env=noprinter)
    try:
        key("ctrl+p")
        print_in_dialog(reader, window, "without a printer")
        line = reader.wait_trace("print-", timeout=60)[-1]
        check(line.startswith("print-sent Print to File"), "without a printer, to a file: " + line)
        written = os.path.join(papers, "Print Me.pdf")
        wait_for("the printed file", lambda: os.path.exists(written) and subprocess.run(
            ["pdfinfo", written], capture_output=True).returncode == 0, 30, 0.2)
        text = run("pdftotext", "-layout", written, "-")
        for wanted in ("Printed words of the book", "Page 1 of", "/print.html"):
            check(wanted in text, "the printed file holds %r:\n%s" % (wanted, text))

        # A failure the dialog cannot mend (its file cannot be written) is
        # said in a message box, with its reason.
        shutil.rmtree(papers)
        key("ctrl+p")
        print_in_dialog(reader, window, "the second print")
        line = reader.wait_trace("print-", 2, timeout=60)[-1]
        check(line.startswith("print-failed "), "the file cannot be written: " + line)
        box = h.wait_other_window(reader, [window], "the message box")
        screenshot("print-failed")
        h.press_ok(box)
        h.wait_gone(box, reader, "the message box to close")
        check(windows_of(reader) == [window], "nothing else is shown")
        close(reader, window)
    finally:
        reader.kill()

    reader, window = start("noprint", "/scriptprint.html", env=printer.env)
    try:
        key("ctrl+p")
        # Taken away before the view: the key goes nowhere.
        handled_keys(reader)
        click_page(window, ACTION_COLOUR)
        # The page's print() is refused by the book (or, on a machine so
        # loaded that the click is stale by then, for want of a click).
        wait_for("the page's print() refused", lambda: reader.traces("page-print refused") or any(
            "print() that followed no click" in l for l in reader.stderr_lines()))
        check(not reader.traces("print-"), "nothing printed with DisablePrint")
        check(windows_of(reader) == [window], "and nothing shown")
        close(reader, window)
    finally:
        reader.kill()

    # The printer's files: the page, at once and through the dialog, in
    # Polish, the page's print() and the menu's Print.
    wait_for("the printer's five files", lambda: len(printer.files()) >= 5, 60, 0.2)
    check(len(printer.files()) == 5, "nothing else printed: %s" % printer.files())


# Toolbar buttons: 40 x 32 pixels from x = 5, y = 1 of the client area.
BUTTONS = ["back", "forward", "stop", "refresh", "home", "find", "print", "about", "close"]


def press(window, name):
    x, y, _, _ = client_geometry(window)
    i = BUTTONS.index(name)
    h.click(x + 5 + 40 * i + 20, y + 1 + 16)


def case_navigation():
    """Back, Forward, Home and Refresh between the pages of a book, through
    the toolbar; Back on the first page does nothing and shows nothing."""
    reader, window = start("toolbar")
    try:
        port = reader.port()
        at = page_point(window)

        def complete(path, count=1):
            reader.wait_trace("document-complete top http://127.0.0.1:%d%s" % (port, path), count)

        h.wait_colour(window, START_COLOUR, at)
        press(window, "back")
        h.quiet(1.0, "a message or a page would come in a moment")
        check(windows_of(reader) == [window], "Back on the first page shows nothing")
        pages = reader.traces("document-complete top")
        check(len(pages) == 1 and pages[0].startswith(reader.page("/index.html ")), "and goes nowhere: %s" % pages)
        h.wait_colour(window, START_COLOUR, at)
        h.click(*at)
        h.wait_colour(window, SECOND_COLOUR, at)
        h.click(*at)
        h.wait_colour(window, THIRD_COLOUR, at)
        press(window, "back")
        h.wait_colour(window, SECOND_COLOUR, at)
        press(window, "back")
        h.wait_colour(window, START_COLOUR, at)
        press(window, "forward")
        h.wait_colour(window, SECOND_COLOUR, at)
        press(window, "home")
        h.wait_colour(window, START_COLOUR, at)
        complete("/index.html", 2)
        press(window, "refresh")
        complete("/index.html", 3)
        h.wait_colour(window, START_COLOUR, at)
        screenshot("toolbar-navigation")
        press(window, "find")
        dialog = h.wait_window("Find", reader.process.pid)
        screenshot("find-dialog")
        h.activate(dialog)
        key("Escape")
        wait_for("the find dialog to close", lambda: dialog not in windows_of(reader))
        press(window, "about")
        about = h.wait_other_window(reader, [window], "the About box")
        h.close_window(about)
        wait_for("the About box to close", lambda: windows_of(reader) == [window])
        press(window, "close")
        check(reader.wait_exit() == 0, "Close ends the program")
    finally:
        reader.kill()


def case_find():
    """Ctrl+F opens the find dialog; Find Next selects and marks the next
    match, also where the book turns selection off."""
    for name in ("plain", "nocopy"):
        reader, window = start(name, home="find-" + name)
        try:
            key("ctrl+f")
            dialog = h.wait_window("Find", reader.process.pid)
            h.activate(dialog)
            h.type_text("words")
            key("Return")
            reader.wait_trace("find-found")
            # "words" in the first line: some of its pixels come to carry the mark.
            x, y, width, _ = client_geometry(window)
            line = (x, y, width, 30)

            def marked(colours):
                return len(colours) > 2 and any(c not in ("2E8B57", "FFFFFF") and int(c[4:6], 16) > int(c[2:4], 16) + 40
                                                for c in colours)
            try:
                wait_for("the mark", lambda: marked(h.Shot().colours(line)))
            except Failure:
                raise Failure("%s: the match is marked in the first line (colours %s)" %
                              (name, sorted(h.Shot().colours(line))[:12]))
            screenshot("find-" + name)
            key("Return")
            reader.wait_trace("find-none")
            key("Escape")
            wait_for("the dialog to close", lambda: dialog not in windows_of(reader))
            close(reader, window)
        finally:
            reader.kill()


def case_find_place():
    """The find dialog is a dialog of the main window (no minimize or
    maximize) and moves off the match it found: opened over the middle of
    the window, it does not cover a match found there."""
    reader, window = start("plain", start_page="/middle.html", home="find-place")
    try:
        key("ctrl+f")
        dialog = h.wait_window("Find", reader.process.pid)
        check(re.search(r"window id # 0x0*%x\b" % window, h.prop(dialog, "WM_TRANSIENT_FOR")),
              "the find dialog belongs to the main window")
        functions, decorations = h.motif_hints(dialog)
        check(functions is not None and not functions & (h.FUNC_MINIMIZE | h.FUNC_MAXIMIZE | h.FUNC_RESIZE),
              "the find dialog neither minimizes nor maximizes")
        h.activate(dialog)
        h.type_text("harbour")
        key("Return")
        reader.wait_trace("find-found 1 of 1")
        x, y, w, hgt = (int(v) for v in reader.wait_trace("find-match")[-1].split(" t=")[0].split()[1:5])
        mx, my, mw, mh = h.client_geometry(window)
        check(mx <= x and x + w <= mx + mw and my <= y and y + hgt <= my + mh, "the match is in the window")

        def clear():
            dx, dy, dw, dh = h.outer_geometry(dialog)
            return dx + dw <= x or x + w <= dx or dy + dh <= y or y + hgt <= dy
        try:
            wait_for("the dialog off the match", lambda: h.settled_client_geometry(dialog) and clear())
        except Failure:
            raise Failure("the dialog %s covers the match %s" % (h.outer_geometry(dialog), (x, y, w, hgt)))
        screenshot("find-place")
        key("Escape")
        wait_for("the dialog to close", lambda: dialog not in windows_of(reader))
        close(reader, window)
    finally:
        reader.kill()


def case_find_frames():
    """Find walks through a frameset's frames and an inline frame in
    document order, counting the matches; every match is marked while the
    dialog is open; a text found nowhere is said to be so, as on a plain
    page."""
    reader, window = start("plain", start_page="/frames.html", home="find-frames")
    try:
        reader.wait_trace("document-complete top")
        key("ctrl+f")
        dialog = h.wait_window("Find", reader.process.pid)
        h.activate(dialog)
        h.type_text("zebra")
        key("Return")
        reader.wait_trace("find-none")
        check(reader.traces("find-feedback")[-1].split(" t=")[0] == "find-feedback Cannot find \u201czebra\u201d.",
              "the frame page says it found nothing: %s" % reader.traces("find-feedback")[-1])
        key("ctrl+a")
        h.type_text("page")
        for n in (1, 2, 3):
            key("Return")
            found = reader.wait_trace("find-found", n)
            check(found[-1].split(" t=")[0] == "find-found %d of 3" % n, "match %d of 3: %s" % (n, found[-1]))
        check(reader.traces("find-feedback")[-1].split(" t=")[0] == "find-feedback 3 of 3", "the dialog says 3 of 3")
        # The pale mark of every other match, over the pages' green.
        x, y, width, height = client_geometry(window)
        pane = (x, y, width, height)

        def pale(colours):
            return any(int(c[0:2], 16) > 110 and int(c[4:6], 16) < 70 for c in colours)
        wait_for("every match marked", lambda: pale(h.Shot().colours(pane)))
        screenshot("find-frames")
        key("Escape")
        wait_for("the dialog to close", lambda: dialog not in windows_of(reader))
        wait_for("the marks cleared with the dialog", lambda: not pale(h.Shot().colours(pane)))
        close(reader, window)
    finally:
        reader.kill()


if __name__ == "__main__":
    sys.exit(h.run_cases(h.cases_of(globals()), "commands",
                         tools=("xdotool", "xprop", "xwininfo", "wmctrl", "import", "convert", "xclip", "pdftotext",
                                "pdfinfo", "pdftoppm")))
