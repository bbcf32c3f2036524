#!/usr/bin/python3
"""A book cannot claim another's storage, on the display the harness made.

    storage_test.py --reader PATH --fixtures STORAGE-BOOK-MAKER CASE

The victim's page stores a secret in local storage and a cookie; run
again, it finds them (its storage is kept between runs). Books under the
victim's BookGuid, read by the same user, then find neither: an unsigned
copycat, one signed by another author, and one that carries the victim's
own signature text. CASE says whether the victim is signed.
"""

import os
import re
import sys

import harness as h
from harness import check, run, wait_for

SECRET = "got:VICTIM-SECRET-42 cookie:sess=VICTIMCOOKIE"


def show(home, book):
    """What the book's page found, from the window's caption, and the port
    its pages came from; the reader is closed as a person closes it."""
    reader = h.Reader(book, home)
    try:
        window = h.wait_window_titled("Storage Book", reader.process.pid)
        found = wait_for("the page's answer", lambda: (lambda m: m and m.group(1))(
            re.match(r"^Storage Book - (got:.*)$", h.caption(window))))
        port = reader.port()
        h.close_window(window)
        check(reader.wait_exit() == 0, "the reader ends after its window was closed")
    finally:
        reader.kill()
    return found, port, reader.stderr_lines()


def check_thieves(victim_kind):
    books = h.WORK
    run(h.ARGS.fixtures, books)
    home = h.new_home("reader")  # one user reads them all
    victim = os.path.join(books, "victim-%s.book" % victim_kind)
    found, port, _ = show(home, victim)
    check(found.endswith("had:no"), "the victim's first run stores its secret: %r" % found)
    found, again, _ = show(home, victim)
    check(found == SECRET + " had:yes", "the victim finds its own storage again: %r" % found)
    check(again == port, "the victim keeps its port: %d, then %d" % (port, again))
    for thief in ("thief", "thief-signed", "thief-stolen"):
        found, theirs, lines = show(home, os.path.join(books, thief + ".book"))
        print("[%s] %s: %r on port %d (the victim's %d)" % (victim_kind, thief, found, theirs, port))
        check(found == "got:none cookie:", "%s reads the victim's storage: %r" % (thief, found))
        check(theirs != port, "%s has the victim's port %d" % (thief, port))
        warned = [l for l in lines if "signature does not hold" in l]
        check(bool(warned) == (thief == "thief-stolen"), "%s: the warnings on its signature: %s" % (thief, warned))
    # A copy of the book elsewhere: a signed book keeps its storage, any
    # other starts with none of its own.
    moved = os.path.join(books, "moved")
    os.makedirs(moved)
    copy = os.path.join(moved, os.path.basename(victim))
    with open(victim, "rb") as f, open(copy, "wb") as g:
        g.write(f.read())
    found, _, _ = show(home, copy)
    wanted = SECRET + " had:yes" if victim_kind == "signed" else "had:no"
    check(found.endswith(wanted), "the moved copy of the %s victim: %r" % (victim_kind, found))


def case_signed():
    check_thieves("signed")


def case_unsigned():
    check_thieves("unsigned")


if __name__ == "__main__":
    sys.exit(h.run_cases(h.cases_of(globals()), "storage", tools=("xdotool", "xprop", "xwininfo", "wmctrl")))
