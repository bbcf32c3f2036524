#!/usr/bin/python3
"""The book's fonts in the real reader, on the display the harness made.

    fonts_gui_test.py --reader PATH --fixtures FONT-BOOK-MAKER CASE

The book carries a font of a family no system font has. Its page shows one
text in that family (falling back to monospace) and the same text in
monospace, each text on a block of its own colour; a screenshot gives the
two widths. They differ only when the web view's first paint used the
book's font. Another program, meanwhile, never finds the font; after the
reader ends, however it ends, the font file must be gone.
"""

import filecmp
import hashlib
import os
import re
import shutil
import signal
import sys

import harness as h
from harness import Failure, check, run, wait_for

RED, BLUE = b"\xff\x00\x00", b"\x00\x00\xff"


class Fonts:
    """The case's home and the book's font file in the reader's private
    folder. The reader's own files stay inside the test: fonts, the
    per-book state, and fontconfig's caches, which fontconfig writes to the
    first writable cache folder of its configuration (for root, the
    system's)."""

    def __init__(self, case, env=None):
        self.home = h.new_home(case)
        cache = os.path.join(self.home, "cache", "fontconfig")
        conf = os.path.join(self.home, "fonts.conf")
        with open(conf, "w") as f:
            f.write('<?xml version="1.0"?>\n<fontconfig>\n  <cachedir>%s</cachedir>\n'
                    '  <include>/etc/fonts/fonts.conf</include>\n</fontconfig>\n' % cache)
        self.env = dict({"FONTCONFIG_FILE": conf}, **(env or {}))
        self.user_folder = os.path.join(self.home, "data", "fonts")
        self.book = h.fixture("book")
        self.font = os.path.join(h.WORK, "book-font.ttf")
        if not os.path.exists(self.font):
            run(h.ARGS.fixtures, "font", "Folio Serif0", self.font)
        guid = run(h.ARGS.fixtures, "guid").strip()
        self.name = "__%s_0.TTF" % hashlib.md5(guid.encode()).hexdigest().upper()

    def reader(self):
        return h.Reader(self.book, self.home, env=self.env)

    def files(self):
        """The book's font files in the reader's private folders."""
        return [os.path.join(f, "fonts", self.name) for f in h.private_folders(self.home)
                if os.path.exists(os.path.join(f, "fonts", self.name))]

    def other_program(self, *command):
        """What another program of the user's, started now, says."""
        return run(*command, env=h.reader_env(self.home, extra=self.env))

    def check_unseen(self, case):
        """No other program finds the book's font, nor a file of it in the
        user's font folder."""
        listed = self.other_program("fc-list", ":", "family", "file")
        check("Folio Serif0" not in listed and self.name not in listed,
              "[%s] another program lists the book's font:\n%s" % (case, listed))
        matched = self.other_program("fc-match", "Folio Serif0", "family")
        check("Folio Serif0" not in matched, "[%s] another program's fc-match gives the book's font" % case)
        check(not os.path.exists(os.path.join(self.user_folder, self.name)),
              "[%s] the font was written to the user's font folder" % case)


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
    """The book's font is used from the first paint, seen by the reader
    alone, and its file lives exactly while the window is shown."""
    reader = fonts.reader()
    try:
        window = wait_for("the main window", lambda: next(
            (w for w in h.windows_matching("^Font Book", reader.process.pid) if h.window_type(w) == "NORMAL"), None))
        files = fonts.files()
        check(len(files) == 1 and filecmp.cmp(files[0], fonts.font, shallow=False),
              "the font file in the private folder while the window shows: %s" % files)
        book, mono = wait_page()
        print("[%s] text width: book's family %d px, monospace %d px" % (case, book, mono))
        check(book * 4 < mono * 3, "the book's font was not used (widths %d and %d)" % (book, mono))
        fonts.check_unseen(case)
        if then:
            then(reader, window, fonts, case)
        h.close_window(window)
        check(reader.wait_exit() == 0, "the reader ends after its window was closed")
    finally:
        reader.kill()
    check(not fonts.files(), "the font file is gone after the window closed")
    check(not h.private_folders(fonts.home), "the private folder is gone: %s" % h.private_folders(fonts.home))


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
    check(fonts.files(), "the font file stays when the page process ends")


def case_fresh():
    """The reader makes its private font folder; the font outlives the page
    process."""
    fonts = Fonts("fresh")
    check_book_font(fonts, "fresh", check_font_after_crash)


def case_own_runtime():
    """No XDG_RUNTIME_DIR: the reader's private folder lies below the cache
    folder, and goes all the same."""
    fonts = Fonts("own-runtime", env={"XDG_RUNTIME_DIR": None})
    check_book_font(fonts, "own-runtime")


def case_earlier():
    """An earlier version of the reader, killed, left the book's font in the
    user's font folder, and fontconfig's cache of the folder describes it:
    the start removes it, and every other program stops seeing it. The
    user's own files in the folder come through untouched."""
    fonts = Fonts("earlier")
    os.makedirs(fonts.user_folder)
    run(h.ARGS.fixtures, "font", "Folio Serif0", os.path.join(fonts.user_folder, fonts.name))
    run(h.ARGS.fixtures, "font", "Folio Other1", os.path.join(fonts.user_folder, "Other.ttf"))
    with open(os.path.join(fonts.user_folder, "notes.txt"), "w") as f:
        f.write("mine\n")
    kept = os.path.join(h.WORK, "kept")
    os.makedirs(kept)
    for name in ("Other.ttf", "notes.txt"):
        shutil.copy2(os.path.join(fonts.user_folder, name), kept)
    check("Folio Serif0" in fonts.other_program("fc-list", ":", "family", "file"), "the leftover font is listed")
    check_book_font(fonts, "earlier")
    for name in ("Other.ttf", "notes.txt"):
        mine, copy = os.path.join(fonts.user_folder, name), os.path.join(kept, name)
        check(filecmp.cmp(mine, copy, shallow=False), "%s was changed" % name)
        check(os.stat(mine).st_mtime_ns == os.stat(copy).st_mtime_ns, "%s was touched" % name)


def case_killed():
    """Two signals to end, one after the other: the second ends the reader
    at once unless its closing steps were quicker; either way its private
    folder goes, and nothing of the book's font is left for any program."""
    fonts = Fonts("killed")
    reader = fonts.reader()
    try:
        main_window(reader, "NORMAL")
        wait_page()
        check(fonts.files(), "the font file while the window shows")
        # One after the other: two pending at once would be one.
        reader.process.send_signal(signal.SIGTERM)
        reader.wait_stderr("asked to end by a signal")
        reader.process.send_signal(signal.SIGTERM)
        status = reader.wait_exit()
        # The closing steps of the first may win on a slow machine; the
        # second usually ends the reader before them.
        check(status in (-signal.SIGTERM, 0), "ended by the signals: status %s" % status)
        print("[killed] exit status %d" % status)
    finally:
        reader.kill()
    wait_for("the private folder to go", lambda: not h.private_folders(fonts.home))
    fonts.check_unseen("killed")


def case_unwritable():
    """The font file cannot be created (a file stands where the reader's
    private folders go). The error box comes up over the main window while
    its show step runs (GTK's box keeps its text from X; the text itself is
    checked by the unit tests); once it is closed the window shows, and
    since the show step ended at the fonts no page is requested."""
    fonts = Fonts("unwritable")
    blocker = os.path.join(fonts.home, "runtime", "folioquay")
    os.makedirs(os.path.dirname(blocker))
    with open(blocker, "w") as f:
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
    with open(blocker) as f:
        check(f.read() == "not a folder\n", "the file in the private folders' place was changed")


if __name__ == "__main__":
    sys.exit(h.run_cases(h.cases_of(globals()), "fonts", tools=("xdotool", "xprop", "xwininfo", "wmctrl", "import",
                                                                "fc-list", "fc-match")))
