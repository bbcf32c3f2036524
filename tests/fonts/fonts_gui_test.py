#!/usr/bin/python3
"""The book's fonts in the real reader, on the display the harness made.

    fonts_gui_test.py --reader PATH --fixtures FONT-BOOK-MAKER CASE

The book carries a font of a family no system font has. Its page shows one
text in that family (falling back to monospace) and the same text in
monospace, each text on a block of its own colour; a screenshot gives the
two widths. They differ only when the web view's first paint used the
book's font. After the window closes, the font file must be gone.
"""

import filecmp
import hashlib
import os
import re
import shutil
import sys

import harness as h
from harness import Failure, check, run, wait_for

RED, BLUE = b"\xff\x00\x00", b"\x00\x00\xff"


class Fonts:
    """The case's home and the book's font file in it. The reader's own
    files stay inside the test: fonts, the per-book state, and fontconfig's
    caches, which fontconfig writes to the first writable cache folder of
    its configuration (for root, the system's)."""

    def __init__(self, case):
        self.home = h.new_home(case)
        cache = os.path.join(self.home, "cache", "fontconfig")
        conf = os.path.join(self.home, "fonts.conf")
        with open(conf, "w") as f:
            f.write('<?xml version="1.0"?>\n<fontconfig>\n  <cachedir>%s</cachedir>\n'
                    '  <include>/etc/fonts/fonts.conf</include>\n</fontconfig>\n' % cache)
        self.env = {"FONTCONFIG_FILE": conf}
        self.folder = os.path.join(self.home, "data", "fonts")
        self.book = h.fixture("book")
        self.font = os.path.join(h.WORK, "book-font.ttf")
        if not os.path.exists(self.font):
            run(h.ARGS.fixtures, "font", "Folio Serif0", self.font)
        guid = run(h.ARGS.fixtures, "guid").strip()
        digest = hashlib.md5(guid.encode()).hexdigest().upper()
        self.file = os.path.join(self.folder, "__%s_0.TTF" % digest)

    def reader(self):
        return h.Reader(self.book, self.home, env=self.env)


def longest_run(row, colour):
    """The longest run of the colour's pixels in a row of the screen."""
    best = 0
    for m in re.finditer(b"(?:%s)+" % re.escape(colour), row):
        if m.start() % 3 == 0:
            best = max(best, (m.end() - m.start()) // 3)
    return best


def widths():
    """(book's family, monospace): the widths of the red and the blue block
    on screen, the longest run of each colour in any row; 0 when it is not
    on screen."""
    shot = h.Shot()
    rows = [shot.row(y) for y in range(shot.height)]
    return tuple(max(longest_run(row, colour) for row in rows) for colour in (RED, BLUE))


def wait_page():
    """The widths once both blocks are painted and two screenshots agree."""
    last = [None]

    def settled():
        now = widths()
        done = 0 not in now and now == last[0]
        last[0] = now
        return done and now
    try:
        return wait_for("the page painted", settled)
    except Failure:
        raise Failure("the page was not painted: widths %s" % (last[0],))


def main_window(reader, kind):
    """The reader's window captioned "Font Book" of that type (NORMAL, DIALOG)."""
    return wait_for("the %s window" % kind, lambda: next(
        (w for w in h.windows_matching("^Font Book$", reader.process.pid) if h.window_type(w) == kind), None))


def page_widths(window):
    """(book's family, monospace, stamp) as the page measured them, from the
    window's caption; None before it has."""
    m = re.match(r"^Font Book - Fonts (\d+) (\d+) (.*)$", h.caption(window))
    return (int(m.group(1)), int(m.group(2)), m.group(3)) if m else None


def check_book_font(fonts, case, then=None):
    """The book's font is used from the first paint, and its file lives
    exactly while the window is shown."""
    reader = fonts.reader()
    try:
        window = wait_for("the main window", lambda: next(
            (w for w in h.windows_matching("^Font Book", reader.process.pid) if h.window_type(w) == "NORMAL"), None))
        check(os.path.exists(fonts.file) and filecmp.cmp(fonts.file, fonts.font, shallow=False),
              "the font file %s while the window shows" % fonts.file)
        book, mono = wait_page()
        print("[%s] text width: book's family %d px, monospace %d px" % (case, book, mono))
        check(book * 4 < mono * 3, "the book's font was not used (widths %d and %d)" % (book, mono))
        if then:
            then(reader, window, fonts, case)
        h.close_window(window)
        check(reader.wait_exit() == 0, "the reader ends after its window was closed")
    finally:
        reader.kill()
    check(not os.path.exists(fonts.file), "the font file is gone after the window closed")


def check_font_after_crash(reader, window, fonts, case):
    """The page process is killed; the page it showed comes back by itself,
    in a new document drawn by a new page process, still in the book's font."""
    before = wait_for("the page's measures", lambda: page_widths(window))
    h.kill_web_process(reader)
    after = wait_for("the page back after its process ended", lambda: (lambda now: now and now != before and now)(
        page_widths(window)))
    book, mono, _ = after
    print("[%s] after the page process ended: book's family %d px, monospace %d px" % (case, book, mono))
    check(book * 4 < mono * 3, "the book's font is gone after the page process ended (widths %d and %d)" %
          (book, mono))
    check(os.path.exists(fonts.file), "the font file stays when the page process ends")


def case_fresh():
    """No font folder yet: the reader makes it. The font outlives the page
    process."""
    fonts = Fonts("fresh")
    check_book_font(fonts, "fresh", check_font_after_crash)
    check(os.path.isdir(fonts.folder), "the font folder was made")


def case_leftover():
    """A run that never hid its window left a file of another font under the
    same name, and fontconfig's cache of the folder describes that file. The
    user's own files in the folder come through untouched."""
    fonts = Fonts("leftover")
    os.makedirs(fonts.folder)
    run(h.ARGS.fixtures, "font", "Folio Serif9", fonts.file)
    run(h.ARGS.fixtures, "font", "Folio Other1", os.path.join(fonts.folder, "Other.ttf"))
    with open(os.path.join(fonts.folder, "notes.txt"), "w") as f:
        f.write("mine\n")
    kept = os.path.join(h.WORK, "kept")
    os.makedirs(kept)
    for name in ("Other.ttf", "notes.txt"):
        shutil.copy2(os.path.join(fonts.folder, name), kept)
    # Any program started now finds the folder newer than its cache and
    # writes a new one, as the reader's earlier run did.
    listed = run("fc-list", ":", "family", "file", env=h.reader_env(fonts.home, extra=fonts.env))
    check("Folio Serif9" in listed, "the leftover font is listed")
    check_book_font(fonts, "leftover")
    for name in ("Other.ttf", "notes.txt"):
        mine, copy = os.path.join(fonts.folder, name), os.path.join(kept, name)
        check(filecmp.cmp(mine, copy, shallow=False), "%s was changed" % name)
        check(os.stat(mine).st_mtime_ns == os.stat(copy).st_mtime_ns, "%s was touched" % name)


def case_unwritable():
    """The font file cannot be created. The error box comes up over the main
    window while its show step runs (GTK's box keeps its text from X; the
    text itself is checked by the unit tests); once it is closed the window
    shows, and since the show step ended at the fonts no page is requested."""
    fonts = Fonts("unwritable")
    os.makedirs(os.path.dirname(fonts.folder))
    with open(fonts.folder, "w") as f:
        f.write("not a folder\n")
    reader = fonts.reader()
    try:
        box = main_window(reader, "DIALOG")
        m = re.search(r"window id # (0x[0-9a-f]+)", h.prop(box, "WM_TRANSIENT_FOR"))
        check(m and h.window_type(int(m.group(1), 16)) == "NORMAL", "the error box belongs to the main window")
        main = int(m.group(1), 16)
        h.press_ok(box)
        wait_for("the main window after the error box", lambda: h.viewable(main) and not h.window_info(box))
        check(widths() == (0, 0), "no page is shown: the show step failed")
        h.close_window(main)
        check(reader.wait_exit() == 0, "the reader ends after its window was closed")
    finally:
        reader.kill()
    # To the end of the run: no page was asked for.
    check(not reader.traces("port") and not reader.traces("document-complete"),
          "a page was requested although the show step failed: %s" % reader.traces(""))
    with open(fonts.folder) as f:
        check(f.read() == "not a folder\n", "the file in the font folder's place was changed")


if __name__ == "__main__":
    sys.exit(h.run_cases(h.cases_of(globals()), "fonts", tools=("xdotool", "xprop", "xwininfo", "wmctrl", "import",
                                                                "fc-list")))
