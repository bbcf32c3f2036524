#!/usr/bin/python3
"""The installed reader: cmake --install into a prefix of its own, then the
desktop uses it the way a user's desktop would. The book file is known by
its type, the type names the reader's desktop entry, and `gio open` on the
book starts the installed reader, whose window shows the book. The
installed programs find their catalogues and manual pages.

    install_test.py BUILD_DIR VERSION

Runs on the display that tests/gui/harness.py made.
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

import harness as h
from harness import Failure, check, wait_for

BUILD, VERSION = sys.argv[1], sys.argv[2]
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

# Every file an install brings, below the prefix. The desktop's databases
# (share/mime/mime.cache and the rest, share/applications/mimeinfo.cache)
# are made on the spot by update-mime-database and update-desktop-database
# and are not listed.
EXPECTED = {
    "bin/folioquay", "bin/folioquay-pack", "bin/folioquay-inspect",
    "share/applications/folioquay.desktop",
    "share/mime/packages/folioquay.xml",
    "share/icons/hicolor/scalable/apps/folioquay.svg",
    "share/locale/pl/LC_MESSAGES/folioquay.mo",
    "share/man/man1/folioquay.1.gz", "share/man/man1/folioquay-pack.1.gz",
    "share/man/man1/folioquay-inspect.1.gz", "share/man/man5/folioquay-book.5.gz",
    "share/doc/folioquay/copyright", "share/doc/folioquay/changelog.gz",
    "share/doc/folioquay/examples/guide.book", "share/doc/folioquay/examples/guide.ini",
    "share/lintian/overrides/folioquay", "share/metainfo/org.example.folioquay.metainfo.xml",
} | {"share/icons/hicolor/%dx%d/apps/folioquay.png" % (s, s) for s in ICON_SIZES}


def run(*command, env=None, check_status=True):
    """The tool's whole result: the installed programs' texts are checked."""
    r = subprocess.run(command, capture_output=True, text=True, env=env, timeout=120)
    if check_status and r.returncode != 0:
        raise Failure("%s failed (%d): %s%s" % (" ".join(command), r.returncode, r.stdout, r.stderr))
    return r


def installed_files(prefix):
    found = set()
    for root, _, files in os.walk(prefix):
        for f in files:
            found.add(os.path.relpath(os.path.join(root, f), prefix))
    made = lambda f: (f.startswith("share/mime/") and not f.startswith("share/mime/packages/")) or \
        f == "share/applications/mimeinfo.cache"
    return {f for f in found if not made(f)}


def main(work):
    prefix = os.path.join(work, "prefix")
    run("cmake", "--install", BUILD, "--prefix", prefix)

    files = installed_files(prefix)
    check(files == EXPECTED, "installed files differ: missing %s, not expected %s" %
          (sorted(EXPECTED - files), sorted(files - EXPECTED)))
    for program in ("folioquay", "folioquay-pack", "folioquay-inspect"):
        check(os.access(os.path.join(prefix, "bin", program), os.X_OK), program + " is executable")
    check(os.path.exists(os.path.join(prefix, "share/mime/mime.cache")), "the file type database was made")

    desktop = os.path.join(prefix, "share/applications/folioquay.desktop")
    with open(desktop, encoding="utf-8") as f:
        entry = f.read()
    for wanted in ("Exec=folioquay %f", "Icon=folioquay", "MimeType=application/x-folioquay-book;",
                   "GenericName[pl]="):
        check(wanted in entry, "the desktop entry holds %r:\n%s" % (wanted, entry))
    if shutil.which("desktop-file-validate"):
        r = run("desktop-file-validate", desktop, check_status=False)
        check(r.returncode == 0 and not r.stdout.strip(), "the desktop entry is valid: " + r.stdout + r.stderr)

    home = os.path.join(work, "home")
    for d in ("config", "data", "cache", "runtime"):
        os.makedirs(os.path.join(home, d), mode=0o700, exist_ok=True)
    env = {
        "PATH": os.path.join(prefix, "bin") + ":/usr/bin:/bin",
        "DISPLAY": os.environ["DISPLAY"],
        "HOME": home,
        "XDG_DATA_DIRS": os.path.join(prefix, "share") + ":/usr/share",
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "NO_AT_BRIDGE": "1",
        "LANG": "C.UTF-8",
    }

    # The installed programs: the catalogue is found beside them, the
    # manual pages read cleanly.
    r = run(os.path.join(prefix, "bin/folioquay"), "--version", env=env)
    check(r.stdout == "folioquay %s\n" % VERSION, "the version: " + r.stdout)
    r = run(os.path.join(prefix, "bin/folioquay"), "--help", env=dict(env, LANGUAGE="pl"))
    check("Użycie: folioquay" in r.stdout, "the installed catalogue speaks Polish:\n" + r.stdout)
    for page in ("folioquay", "folioquay-pack", "folioquay-inspect"):
        path = os.path.join(prefix, "share/man/man1/%s.1.gz" % page)
        r = run("man", "--warnings", "-E", "UTF-8", "-l", path, env=dict(env, MANWIDTH="80"))
        check(page in r.stdout and "SYNOPSIS" in r.stdout, "%s's manual page shows:\n%s" % (page, r.stdout))
        check(not r.stderr.strip(), "%s's manual page has no faults: %s" % (page, r.stderr))
        # Every option the program's usage names is in its page.
        usage = run(os.path.join(prefix, "bin", page), "--help", env=env, check_status=False)
        with gzip.open(path, "rt", encoding="utf-8") as f:
            source = f.read().replace("\\-", "-")
        text = usage.stdout + usage.stderr
        # Options, and the commands that the usage lists one a line.
        options = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", text))
        options |= {".B " + c for c in re.findall(r"^  ([a-z]+) ", text, re.M)}
        check(options, "%s's usage names its options or commands" % page)
        missing = sorted(o for o in options if o not in source)
        check(not missing, "%s's manual page lacks %s" % (page, missing))

    # The settings file's page, written from the packer's field table: every
    # key the packer lists is in it.
    path = os.path.join(prefix, "share/man/man5/folioquay-book.5.gz")
    r = run("man", "--warnings", "-E", "UTF-8", "-l", path, env=dict(env, MANWIDTH="80"))
    check("folioquay-book" in r.stdout and "SkinButtons" in r.stdout, "folioquay-book(5) shows:\n" + r.stdout)
    check(not r.stderr.strip(), "folioquay-book(5) has no faults: %s" % r.stderr)
    keys = re.findall(r"^(\w+) \(", run(os.path.join(prefix, "bin/folioquay-pack"), "--help-settings",
                                         env=env).stdout, re.M)
    check(len(keys) > 50 and all(k in r.stdout for k in keys), "folioquay-book(5) lists every key")

    # A book made with the installed packer.
    pages = os.path.join(work, "Installed Book")
    os.makedirs(pages)
    with open(os.path.join(pages, "index.html"), "w") as f:
        f.write("<html><body style='background:#2e8b57'><p>An installed reader.</p></body></html>")
    book = os.path.join(work, "shelf.book")
    run(os.path.join(prefix, "bin/folioquay-pack"), pages, "-o", book, env=env)

    r = run("gio", "info", "-a", "standard::content-type", book, env=env)
    check("application/x-folioquay-book" in r.stdout, "the book's type: " + r.stdout)
    r = run("gio", "mime", "application/x-folioquay-book", env=env)
    check("folioquay.desktop" in r.stdout, "the type's application: " + r.stdout)

    # The reader started by gio keeps gio's output open: it goes to a file.
    log_path = os.path.join(work, "open.log")
    with open(log_path, "w") as log:
        status = subprocess.run(["gio", "open", book], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log, timeout=60).returncode
    check(status == 0, "gio open: " + open(log_path).read())
    win = h.wait_window("Installed Book")
    pid = int(re.search(r"= (\d+)", run("xprop", "-id", str(win), "_NET_WM_PID").stdout).group(1))
    try:
        exe = os.readlink("/proc/%d/exe" % pid)
        check(exe == os.path.join(prefix, "bin/folioquay"), "the installed reader runs: " + exe)
        args = open("/proc/%d/cmdline" % pid, "rb").read().split(b"\0")
        check(args[1].decode() == book, "the reader opened the book: %r" % args)
        h.close_window(win)
        wait_for("the reader's end", lambda: not h.alive(pid))
    finally:
        try:
            os.kill(pid, 9)
        except OSError:
            pass


if __name__ == "__main__":
    work = tempfile.mkdtemp(prefix="folioquay-install-")
    try:
        main(work)
    except Failure as e:
        print("FAIL install: %s" % e, file=sys.stderr)
        sys.exit(1)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS install")
