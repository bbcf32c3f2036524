#!/usr/bin/python3
"""The viewer's commands and the browser event policy, end to end: the real
reader on fixture books, on the X display that run-with-display.sh made,
driven with xdotool and read with screenshots, xclip, the trace lines and
the printed PDFs.

    commands_test.py --reader PATH --fixtures PATH [--shots DIR] CASE

The window helpers are the window tests' own (tests/gui/gui_test.py).
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
import gui_test as gui  # noqa: E402
from gui_test import Failure, check, run, wait_for, client_geometry, pixel, screenshot  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Commands Book"
START_COLOUR = (0x2E, 0x8B, 0x57)
SECOND_COLOUR = (0xB0, 0x30, 0x60)
THIRD_COLOUR = (0x46, 0x82, 0xB4)
MENU_WHITE = (0xFF, 0xFF, 0xFF)

ARGS = None
WORK = None


def fixture(name, start=None):
    path = os.path.join(WORK, "%s%s.book" % (name, start.replace("/", "_") if start else ""))
    if not os.path.exists(path):
        run(ARGS.fixtures, name, path, *([start] if start else []))
    return path


def start(name, start_page=None, home=None):
    """The reader on a fixture book, its main window active and the first
    page complete."""
    reader = gui.Reader(fixture(name, start_page), gui.new_home(home or name))
    window = wait_for("the main window", lambda: main_window(reader), 20)
    reader.wait_trace("document-complete top")
    activate(window)
    return reader, window


def click_page_until(reader, window, done, what, tries=4, wait=5.0):
    """Clicks the page's action area until done() holds. On a loaded machine
    the first click can land before the page's layout is on screen."""
    for _ in range(tries):
        gui.click(*page_point(window))
        try:
            return wait_for(what, done, wait)
        except gui.Failure:
            continue
    raise gui.Failure("timed out waiting for " + what)


def windows_named(pattern, pid):
    # --all: xdotool otherwise takes either condition, pid or name.
    out = run("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", pattern,
              check_status=False)
    return [int(w) for w in out.split()]


def wait_window(title, pid, timeout=20.0):
    return wait_for("window '%s'" % title, lambda: windows_named("^%s$" % re.escape(title), pid), timeout)[0]


def main_window(reader):
    windows = windows_named("^" + TITLE, reader.process.pid)
    # The main window is the first one mapped; dialogs come later.
    return windows[0] if windows else None


def windows_of(reader):
    return windows_named(".", reader.process.pid)


def activate(window):
    run("xdotool", "windowactivate", "--sync", str(window), check_status=False)
    wait_for("the window's focus", lambda: gui.active_window() == window, 10)
    time.sleep(0.3)


def key(*keys):
    run("xdotool", "key", "--clearmodifiers", *keys)


def page_point(window, dy=60):
    """A point of the page below its line of text."""
    x, y, w, h = client_geometry(window)
    return x + w // 2, y + h - dy


def plain_point(window):
    """A point of the page beside its line of text, on no link."""
    x, y, w, h = client_geometry(window)
    return x + w - 60, y + 20


def caption(window):
    return run("xdotool", "getwindowname", str(window)).strip()


def clipboard():
    result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True, timeout=10)
    return result.stdout if result.returncode == 0 else None


def set_clipboard(text):
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text, text=True, check=True, timeout=10)


def right_click(x, y):
    run("xdotool", "mousemove", str(x), str(y), "click", "3")


def menu_shown_at(x, y):
    # The menu opens at the pointer, white on the page's colour.
    return pixel(x + 30, y + 10) == MENU_WHITE


def close(reader, window):
    gui.close_window(window)
    check(reader.wait_exit() == 0, "exit status 0")


# ---- cases ----

def case_copy_keys():
    """Ctrl+A and Ctrl+C copy the page's text; with DisableCopy the keys do
    nothing, with Shift held as well, and the clipboard keeps what it had."""
    reader, window = start("plain")
    try:
        set_clipboard("before")
        key("ctrl+a")
        key("ctrl+c")
        wait_for("the page's text on the clipboard", lambda: "words to copy" in (clipboard() or ""), 10)
        close(reader, window)
    finally:
        reader.kill()

    reader, window = start("nocopy")
    try:
        set_clipboard("before")
        for keys in (("ctrl+a", "ctrl+c"), ("ctrl+shift+a", "ctrl+shift+c"), ("ctrl+x",)):
            key(*keys)
        time.sleep(1.0)
        check(clipboard() == "before", "the clipboard is unchanged: %r" % clipboard())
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
            wait_for("the focus in %s" % field, lambda: caption(window) == TITLE + " - focus " + field, 10)
            key("Escape")
            wait_for("Escape in %s" % field,
                     lambda: caption(window) == TITLE + " - Escape %d in %s" % (number, field), 10)
            check(reader.process.poll() is None, "Escape in %s leaves the book open" % field)
        key("Tab")
        wait_for("the focus on the button", lambda: caption(window) == TITLE + " - focus button", 10)
        key("Escape")
        check(reader.wait_exit() == 0, "Escape on a button closes the book, exit status 0")
    finally:
        reader.kill()

    reader, window = start("plain")
    try:
        key("Escape")
        time.sleep(1.0)
        check(reader.process.poll() is None, "without EscapeCloses the book stays open")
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
        time.sleep(1.5)
        check(windows_of(reader) == before, "no new window: %s, before %s" % (windows_of(reader), before))
        check(not reader.traces("new-window"), "no new-window request")
        close(reader, window)
    finally:
        reader.kill()

    reader, window = start("nocopy", "/newwindow.html")
    try:
        before = windows_of(reader)
        click_page_until(reader, window, lambda: reader.traces("new-window http://www.example.com/outside.html"),
                         "the new-window request")
        time.sleep(1.0)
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
            click_page_until(reader, window, lambda: caption(window) == TITLE + " - " + title,
                             "the book's page in the view")
            check(reader.traces("new-window http://127.0.0.1:%d/%s.html" % (port, title.lower())),
                  "a new-window request: %s" % reader.traces("new-window"))
            check(windows_of(reader) == before, "no window of its own")
            close(reader, window)
        finally:
            reader.kill()

    reader, window = start("plain", "/close.html")
    try:
        gui.click(*page_point(window))
        time.sleep(1.5)
        check(reader.process.poll() is None, "a page's close() does not close the book")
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
        wait_for("the caption", lambda: caption(window) == TITLE + " - Start", 10)
        click_page_until(reader, window, lambda: caption(window) == TITLE + " - Second", "the second page's caption")
        close(reader, window)
    finally:
        reader.kill()

    reader, window = start("plain", "/untitled.html")
    try:
        time.sleep(0.5)
        check(caption(window) == TITLE, "a page without a title: %r" % caption(window))
        close(reader, window)
    finally:
        reader.kill()

    reader = gui.Reader(fixture("untitled"), gui.new_home("untitled"))
    try:
        window = wait_window("Untitled - Start", reader.process.pid)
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
        wait_for("the menu", lambda: menu_shown_at(x, y), 10)
        screenshot("context-menu-plain")
        # The last item but one: View Source, in a window of its own.
        key("Up")
        key("Up")
        key("Return")
        address = "http://127.0.0.1:%d/index.html" % reader.port()
        source = wait_window(address, reader.process.pid)
        screenshot("view-source")
        gui.close_window(source)
        wait_for("the source window to close", lambda: source not in windows_of(reader), 10)
        check(reader.process.poll() is None and main_window(reader) == window, "the book stays open")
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
            wait_for("the trimmed menu", lambda: menu_shown_at(x, y), 10)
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
            dialog = wait_for("the message", lambda: [w for w in windows_of(reader) if w != window], 10)[0]
            check(caption(dialog) == TITLE, "the message box is the application's: %r" % caption(dialog))
            if attempt == 0:
                screenshot("context-menu-message")
            gui.press_ok(dialog)
            wait_for("the message to close", lambda: dialog not in windows_of(reader), 10)
            time.sleep(0.5)
            check(not menu_shown_at(x, y), "no menu follows the message")
            activate(window)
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
        time.sleep(1.0)
        check(windows_of(reader) == [window], "no message without a text")
        check(not menu_shown_at(x, y), "and no menu")
        close(reader, window)
    finally:
        reader.kill()


def cups_output_folder():
    result = subprocess.run([os.path.join(HERE, "cups-printer.sh")], capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure("no test printer: " + result.stderr.strip())
    return result.stdout.strip().splitlines()[-1]


def pdf_pages(path):
    m = re.search(r"^Pages:\s+(\d+)", run("pdfinfo", path), re.M)
    return int(m.group(1))


def dark_rows(path, page):
    """For one page of a PDF drawn in grey at 50 dpi: the height in pixels
    and the rows that hold any dark pixel."""
    out = os.path.join(WORK, "page")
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


def case_printing():
    """Ctrl+P prints the page at once on the default printer: the PDF we
    compose holds the page's text, "Page 1 of N" ("Strona 1 z N" in Polish)
    and the page's place in the book; the
    printer's file has as many pages and something in the header and footer
    bands. A page's print() prints too; with DisablePrint neither prints."""
    out = cups_output_folder()
    keep = os.path.join(WORK, "kept")
    os.environ["FOLIOQUAY_PRINT_KEEP"] = keep
    before = set(glob.glob(os.path.join(out, "*.pdf")))
    reader, window = start("plain", "/print.html")
    try:
        port = reader.port()
        key("ctrl+p")
        line = reader.wait_trace("print-", timeout=60)[-1]
        check(line.startswith("print-sent PDF "), "printed on the default printer: " + line)
        composed = line.split()[2]
        text = run("pdftotext", "-layout", composed, "-")
        pages = pdf_pages(composed)
        for wanted in ("Printed words of the book", "Print Me", "Page 1 of %d" % pages, "/print.html"):
            check(wanted in text, "the composed PDF holds %r:\n%s" % (wanted, text))
        check("127.0.0.1" not in text and "Strona" not in text,
              "no loopback address and no other language on paper:\n" + text)
        printed = wait_for("the printer's file", lambda: sorted(set(glob.glob(os.path.join(out, "*.pdf"))) - before),
                           60, 0.5)[-1]
        wait_for("the printer's file complete", lambda: subprocess.run(["pdfinfo", printed],
                                                                       capture_output=True).returncode == 0, 30, 0.5)
        check(pdf_pages(printed) == pages, "the printer's file has %d pages, composed %d" % (pdf_pages(printed), pages))
        for page in range(1, pages + 1):
            check_bands(printed, page)
        if ARGS.shots:
            os.makedirs(ARGS.shots, exist_ok=True)
            run("pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", printed,
                os.path.join(ARGS.shots, "printed-page"))
        close(reader, window)
    finally:
        reader.kill()

    # The header's words in the desktop's language; the book's own texts
    # (its title, the page) stay as written.
    saved = {k: os.environ.get(k) for k in ("LANGUAGE", "LANG", "LC_ALL")}
    os.environ.update({"LANGUAGE": "pl", "LANG": "C.UTF-8"})
    os.environ.pop("LC_ALL", None)
    try:
        reader, window = start("plain", "/print.html", home="polish")
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
    try:
        key("ctrl+p")
        line = reader.wait_trace("print-", timeout=60)[-1]
        check(line.startswith("print-sent PDF "), "printed in Polish: " + line)
        text = run("pdftotext", "-layout", line.split()[2], "-")
        pages = pdf_pages(line.split()[2])
        for wanted in ("Printed words of the book", "Print Me", "Strona 1 z %d" % pages, "/print.html"):
            check(wanted in text, "the Polish composed PDF holds %r:\n%s" % (wanted, text))
        check("Page 1 of" not in text, "no English header in Polish:\n" + text)
        close(reader, window)
    finally:
        reader.kill()

    reader, window = start("plain", "/scriptprint.html", home="scriptprint")
    try:
        click_page_until(reader, window, lambda: reader.traces("print-"), "a page's print()", wait=30.0)
        line = reader.wait_trace("print-", timeout=60)[-1]
        check(line.startswith("print-sent PDF "), "a page's print() prints: " + line)
        # And the context menu's Print, its last item.
        right_click(*plain_point(window))
        reader.wait_trace("context-menu")
        time.sleep(0.5)
        key("Up")
        key("Return")
        line = reader.wait_trace("print-", 2, timeout=60)[-1]
        check(line.startswith("print-sent PDF "), "the menu's Print prints: " + line)
        close(reader, window)
    finally:
        reader.kill()

    # No print system to ask: no default printer, nothing printed or shown.
    os.environ["CUPS_SERVER"] = os.path.join(WORK, "no-cups.sock")
    try:
        reader, window = start("plain", "/print.html", home="noprinter")
    finally:
        del os.environ["CUPS_SERVER"]
    try:
        key("ctrl+p")
        line = reader.wait_trace("print-", timeout=60)[-1]
        check(line.startswith("print-failed no default printer"), "without a printer: " + line)
        check(windows_of(reader) == [window], "nothing is shown")
        close(reader, window)
    finally:
        reader.kill()

    reader, window = start("noprint", "/scriptprint.html")
    try:
        key("ctrl+p")
        gui.click(*page_point(window))
        time.sleep(3.0)
        check(not reader.traces("print-"), "nothing printed with DisablePrint")
        check(windows_of(reader) == [window], "and nothing shown")
        close(reader, window)
    finally:
        reader.kill()

    # The printer's files of this case: the page, the page's print() and the
    # menu's Print.
    new = wait_for("the printer's three files", lambda: (lambda n: len(n) >= 3 and n)(
        set(glob.glob(os.path.join(out, "*.pdf"))) - before), 60, 0.5)
    for path in new:
        os.remove(path)


# Toolbar buttons: 40 x 32 pixels from x = 5, y = 1 of the client area.
BUTTONS = ["back", "forward", "stop", "refresh", "home", "find", "print", "about", "close"]


def press(window, name):
    x, y, w, h = client_geometry(window)
    i = BUTTONS.index(name)
    gui.click(x + 5 + 40 * i + 20, y + 1 + 16)


def case_navigation():
    """Back, Forward, Home and Refresh between the pages of a book, through
    the toolbar; Back on the first page does nothing and shows nothing."""
    reader, window = start("toolbar")
    try:
        port = reader.port()
        at = page_point(window)

        def complete(path, count=1):
            reader.wait_trace("document-complete top http://127.0.0.1:%d%s" % (port, path), count)

        gui.wait_colour(window, START_COLOUR, at)
        press(window, "back")
        time.sleep(1.0)
        check(windows_of(reader) == [window], "Back on the first page shows nothing")
        gui.wait_colour(window, START_COLOUR, at)
        gui.click(*at)
        gui.wait_colour(window, SECOND_COLOUR, at)
        gui.click(*at)
        gui.wait_colour(window, THIRD_COLOUR, at)
        press(window, "back")
        gui.wait_colour(window, SECOND_COLOUR, at)
        press(window, "back")
        gui.wait_colour(window, START_COLOUR, at)
        press(window, "forward")
        gui.wait_colour(window, SECOND_COLOUR, at)
        press(window, "home")
        gui.wait_colour(window, START_COLOUR, at)
        complete("/index.html", 2)
        press(window, "refresh")
        complete("/index.html", 3)
        gui.wait_colour(window, START_COLOUR, at)
        screenshot("toolbar-navigation")
        press(window, "find")
        dialog = wait_window("Find", reader.process.pid)
        screenshot("find-dialog")
        activate(dialog)
        key("Escape")
        wait_for("the find dialog to close", lambda: dialog not in windows_of(reader), 10)
        press(window, "about")
        about = wait_for("the About box", lambda: [w for w in windows_of(reader) if w != window], 10)[0]
        gui.close_window(about)
        wait_for("the About box to close", lambda: windows_of(reader) == [window], 10)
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
            dialog = wait_window("Find", reader.process.pid)
            activate(dialog)
            run("xdotool", "type", "--delay", "20", "words")
            key("Return")
            reader.wait_trace("find-found")
            time.sleep(0.5)
            shot = screenshot("find-" + name)
            # "words" in the first line: some of its pixels now carry the mark.
            x, y, w, h = client_geometry(window)
            out = run("convert", shot, "-crop", "%dx%d+%d+%d" % (w, 30, x, y), "-depth", "8", "-unique-colors",
                      "txt:-")
            colours = set(re.findall(r"#([0-9A-Fa-f]{6})", out))
            check(len(colours) > 2 and any(c.upper() not in ("2E8B57", "FFFFFF") and
                                           int(c[4:6], 16) > int(c[2:4], 16) + 40 for c in colours),
                  "%s: the match is marked in the first line (colours %s)" % (name, sorted(colours)[:12]))
            key("Return")
            reader.wait_trace("find-none")
            key("Escape")
            wait_for("the dialog to close", lambda: dialog not in windows_of(reader), 10)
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
    missing = [t for t in ("xdotool", "xprop", "xwininfo", "wmctrl", "import", "convert", "xclip", "pdftotext",
                           "pdfinfo", "pdftoppm") if not shutil.which(t)]
    if missing:
        print("missing tools: " + " ".join(missing), file=sys.stderr)
        return 1
    WORK = tempfile.mkdtemp(prefix="folioquay-commands-")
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
