#!/usr/bin/python3
"""Hostile books and hostile pages against the real reader, on the display
the harness made. The books are written by the books maker
(HostileBooks.cpp) into the case's folder.

    hostile_test.py --reader PATH --fixtures BOOKS-MAKER [--shots DIR] CASE

books     each book of at most 10 MB opens (its first page, or its opening
          message, on screen) or is refused ("Invalid eBook") within the
          time and the peak resident memory allowed, measured with
          /usr/bin/time -v. The time checked is the reader's processor time
          until then (user and system), which other work on the machine does
          not stretch; the time on the clock is shown beside it.
pages     a book's page asks, by itself and many times in one click, for
          downloads, launches of the desktop's opener and printing: by
          itself it gets none of them; a click gets one save dialog (a safe
          proposed name, nothing written until it is answered), one launch
          and one print.
services  a book's page asks for another service of this machine in every
          way a page can (fetch with a body, a picture, a style sheet, a
          frame, a worker, a WebSocket, an EventSource, a beacon, a
          navigation, a worker's and a service worker's own requests; by 127.x.y.z, localhost and its subdomains, [::1],
          0.0.0.0, a user part, a decimal address, a name that resolves to
          loopback, the machine's network address): a second server that
          the test runs hears none of it, and the refusals are told with
          the page and the address.
storage   a page stores 16 MiB blobs in IndexedDB in a loop: past the
          ceiling (FOLIOQUAY_STORAGE_MB here) it gets QuotaExceededError and
          nothing more is written. The same loop in a worker, which the
          page's check does not reach, has its page process stopped as the
          storage grows past the ceiling: what it writes stays bounded.
links     links out of the book: a click on a web or a mail link opens it
          with the desktop's handler (one the test installs) and the view
          stays on its page; a link of another scheme is refused with a
          warning; a script that leaves by itself opens nothing. A PDF
          page shows in the engine's own viewer.
memory    a page that takes memory without end: its page process is ended at
          the ceiling the reader sets (FOLIOQUAY_WEB_MEMORY_MB here, so the
          test need not fill half the machine), and the view's recovery
          takes over; it is never let grow far past the ceiling. The page
          process runs in the engine's sandbox; where bwrap cannot be found,
          one line says so and the book still shows. A book killed while its
          fonts are installed leaves them behind; the next reader removes
          them.
"""

import http.server
import os
import re
import socket
import subprocess
import sys
import threading
import time

import harness as h
from harness import Failure, check, wait_for


def make_books(*extra):
    """The hostile books, written into the case's folder."""
    subprocess.run([h.ARGS.fixtures, h.WORK, *extra], check=True)


def book(name):
    return os.path.join(h.WORK, name + ".book")


# ---- books: time and memory of opening ----

SECONDS = 2.0
PEAK_MB = 300

# Book, what shows when it has opened or been refused.
BOOKS = [
    ("skin-30000", "Invalid eBook"),
    ("skin-60000", "Invalid eBook"),
    ("splash-30000", "Invalid eBook"),
    ("icon-30000", "Invalid eBook"),
    ("skin-buttons-4x8192", "page"),
    ("fonts-30x64MiB", "page"),
    ("fonts-50000-empty", "page"),
    ("title-8MiB", "page"),
    ("message-1.16MB-links", "message"),
    ("toolbar-1990000-buttons", "page"),
    ("fonts-and-pictures-full", "page"),
]


def measure(name, shown):
    """Seconds on the clock and of processor time until the book shows,
    and the peak resident memory in MB."""
    home = h.new_home("home-" + name)
    stats = os.path.join(home, "time.txt")
    start = time.monotonic()
    reader = h.Reader(book(name), home, command=("/usr/bin/time", "-v", "-o", stats))
    try:
        pid = reader.process.pid

        def opened():
            if shown == "Invalid eBook":
                return h.windows_named("Invalid eBook", pid)
            if shown == "message":
                return reader.traces("opening-message") and len(h.windows_named("Message Book", pid)) > 1
            return reader.traces("document-complete top")
        wait_for("the book to open or be refused", opened, 30, 0.02)
        elapsed = time.monotonic() - start
    finally:
        reader.kill()
    with open(stats) as f:
        text = f.read()
    peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1))
    cpu = sum(float(re.search(r"%s time \(seconds\): ([0-9.]+)" % kind, text).group(1)) for kind in ("User", "System"))
    return elapsed, cpu, peak_kb / 1024.0


def case_books():
    make_books()
    failures = []
    for name, shown in BOOKS:
        size_mb = os.path.getsize(book(name)) / 1e6
        try:
            elapsed, cpu, peak = measure(name, shown)
        except Failure as e:
            failures.append("%s: %s" % (name, e))
            continue
        ok = cpu <= SECONDS and peak <= PEAK_MB and size_mb <= 10
        print("%-26s %5.2f MB book: %-13s in %.2f s of processor time (%.2f s on the clock), peak %.0f MB%s" % (
            name, size_mb, shown, cpu, elapsed, peak, "" if ok else "  <-- over the limit"))
        if not ok:
            failures.append(name)
    check(not failures, "; ".join(failures))


# ---- pages: what a page may ask for by itself ----

def save_dialogs(reader):
    return h.windows_matching("Save File", reader.process.pid)


def print_dialogs(reader):
    return h.windows_matching("^Print$", reader.process.pid)


def close_print_dialog(reader, count):
    """A click's print() with no default printer here opens the print
    dialog; it is cancelled, the count-th print's answer. A save dialog
    open beside it holds the keyboard: it is answered first."""
    dialog = wait_for("the print dialog", lambda: print_dialogs(reader), 60)[0]
    h.activate(dialog)
    h.run("xdotool", "key", "Escape")
    reader.wait_trace("print-cancelled", count, 60)


def files_under(folder, word):
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.join(root, n) for n in names if word in n]
    return found


def read(path):
    """The file's text; None when it is gone meanwhile."""
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def install_opener(home, schemes):
    """The desktop's opener for the schemes in the home's own data folder:
    a handler of ours that writes down what it is given, in the file whose
    path is returned."""
    launched = os.path.join(home, "launched.txt")
    apps = os.path.join(home, "data", "applications")
    os.makedirs(apps)
    handler = os.path.join(home, "handler.sh")
    with open(handler, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % launched)
    os.chmod(handler, 0o755)
    with open(os.path.join(apps, "test-opener.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Opener\nExec=%s %%u\nMimeType=%s\n"
                % (handler, "".join("x-scheme-handler/%s;" % s for s in schemes)))
    os.makedirs(os.path.join(home, "config"))
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join("x-scheme-handler/%s=test-opener.desktop\n" % s
                                                     for s in schemes))
    return launched


def case_pages():
    make_books()
    home = h.new_home("pages")
    launched = install_opener(home, ("http",))
    reader = h.Reader(book("pages"), home, env={"G_MESSAGES_DEBUG": "folioquay"})
    try:
        window = h.wait_window("Pages Book", reader.process.pid)
        reader.wait_trace("document-complete top")
        # By itself: one download and five print() calls, all refused (the
        # reader says so when it decides).
        reader.wait_stderr("did not ask for is cancelled")
        reader.wait_stderr("print() that followed no click")
        check(not save_dialogs(reader), "no save dialog without a click")
        check(not reader.traces("print-"), "nothing printed without a click")

        # One click: thirty downloads, 26 windows, five print() calls.
        h.activate(window)
        h.click(*h.window_centre(window))
        dialog = wait_for("the save dialog", lambda: save_dialogs(reader))
        wait_for("one launch", lambda: os.path.exists(launched))
        # No default printer here: the print dialog opens.
        wait_for("one print", lambda: reader.traces("print-") or print_dialogs(reader), 60)
        h.quiet(1.5, "more launches, dialogs or prints would come in a moment")
        with open(launched) as f:
            lines = f.read().split()
        check(lines == ["http://example.com/0"], "one launch for one click: %s" % lines)
        check(len(save_dialogs(reader)) == 1, "one save dialog at a time")
        check(len(reader.traces("print-")) + len(print_dialogs(reader)) == 1,
              "one print for one click: %s, %d dialogs" % (reader.traces("print-"), len(print_dialogs(reader))))
        proposed = reader.wait_stderr("the save dialog proposes")
        name = re.search(r'the save dialog proposes "([^"]*)"', proposed).group(1)
        check("/" not in name and not name.startswith(".") and not re.search(r"[\x00-\x1f]", name),
              "a safe proposed name: %r" % name)
        check(not files_under(home, "name.sh"), "nothing written before the dialog is answered")
        # Cancelled: nothing written.
        h.activate(dialog[0])
        h.run("xdotool", "key", "Escape")
        wait_for("the dialog to close", lambda: not save_dialogs(reader))
        # The save dialog held the keyboard; now the print dialog takes it.
        close_print_dialog(reader, 1)
        h.quiet(0.5, "a file would be written in a moment")
        check(not files_under(home, "name.sh"), "a cancelled download writes nothing")

        # Another click, and the proposed name taken: the file is saved. The
        # window has its focus back, and the reader knows it, before the click.
        h.activate(window)
        reader.wait_main_active()
        h.click(*h.window_centre(window))
        try:
            dialog = wait_for("the save dialog again", lambda: save_dialogs(reader), 8)
        except h.Failure:
            # A known fault, about one run in two: the first click after the
            # save dialog was cancelled never reaches the page (no launch,
            # no print, no download follows it), though the view gets its
            # press and release; the next click does. It comes with the
            # page's print() calls: without them no click was lost. Said on
            # the test's output, checked to have done nothing, and the
            # download is then asked for once more.
            print("known fault: the first click after the cancelled save dialog was lost", flush=True)
            with open(launched) as f:
                check(f.read().split() == ["http://example.com/0"], "a lost click launched nothing")
            check(len(reader.traces("print-")) == 1 and not print_dialogs(reader), "a lost click printed nothing")
            h.click(*h.window_centre(window))
            dialog = wait_for("the save dialog after a second click", lambda: save_dialogs(reader))
        # The click's print dialog opens beside it and may take the focus
        # as it comes: the save dialog is given it once both are there.
        wait_for("the print dialog of the second click", lambda: print_dialogs(reader), 60)
        for attempt in range(3):
            try:
                h.activate(dialog[0])
                break
            except h.Failure:
                check(attempt < 2, "the save dialog gets the focus")
        h.run("xdotool", "key", "Return")
        # The view writes into NAME.wkdownload and renames it when done:
        # only the file of the proposed name itself counts.
        saved = wait_for("the saved file", lambda: [f for f in files_under(home, name)
                                                    if os.path.basename(f) == name and read(f) == "the file's bytes\n"])
        check(len(saved) == 1, "one file saved: %s" % saved)
        check(files_under(home, name) == saved, "nothing else written: %s" % files_under(home, name))
        close_print_dialog(reader, 2)
        h.close_window(window)
        reader.wait_exit()
    finally:
        reader.kill()


# ---- services: the other local services of the machine ----

HEARD = []


class Handler(http.server.BaseHTTPRequestHandler):
    def _answer(self):
        HEARD.append(self.path)
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    do_GET = do_POST = do_PUT = _answer

    def log_message(self, *args):
        pass


class V6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def network_address():
    """An address of this machine that is not a loopback one, if it has one."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.connect(("10.255.255.255", 1))
            address = s.getsockname()[0]
        except OSError:
            return None
    return None if address.startswith("127.") else address


def loopback_name():
    """A name that resolves to a loopback address here: the machine's own
    name where it does, else one the case adds to /etc/hosts (and removes);
    the second value undoes what was added."""
    name = socket.gethostname()
    try:
        if all(a[4][0].startswith("127.") or a[4][0] == "::1" for a in socket.getaddrinfo(name, None)):
            return name, lambda: None
    except OSError:
        pass
    name = "folioquay-loopback.test"
    with open("/etc/hosts") as f:
        kept = f.read()
    with open("/etc/hosts", "a") as f:
        f.write("\n127.0.0.1 %s\n" % name)

    def undo():
        with open("/etc/hosts", "w") as f:
            f.write(kept)
    return name, undo


def case_services():
    servers = []
    name, undo = loopback_name()
    try:
        server = http.server.ThreadingHTTPServer(("0.0.0.0", 0), Handler)
        port = server.server_address[1]
        servers.append(server)
        try:
            servers.append(V6Server(("::1", port), Handler))
        except OSError:
            pass
        for s in servers:
            threading.Thread(target=s.serve_forever, daemon=True).start()
        # The name and the network address do reach the server.
        for host in [name] + ([network_address()] if network_address() else []):
            with socket.create_connection((host, port), 5) as c:
                c.sendall(b"GET /probe HTTP/1.0\r\n\r\n")
                while c.recv(100):
                    pass
        check(HEARD == ["/probe"] * len(HEARD) and HEARD, "the server answers the test: %s" % HEARD)
        del HEARD[:]
        host = network_address()
        make_books(str(port), host or "192.0.2.1", name)
        reader = h.Reader(book("services"), h.new_home("services"))
        try:
            h.wait_window("Services Book", reader.process.pid)
            first = reader.wait_trace("document-complete top")[0]
            # Told with the page and the address, a few for one page.
            reader.wait_stderr("/index.html: a request outside the book is refused: http://%s:%d/name-"
                               % (name, port))
            reader.wait_stderr("more refusals of this page are not told")
            # The navigation comes 1.5 s after the load.
            h.quiet(2.5, "a request that got through would be heard in a moment")
            check(HEARD == [], "the other local service heard: %s" % HEARD)
            pages = reader.traces("document-complete top")
            check(pages == [first], "the book window stays on the book: %s" % pages)
        finally:
            reader.kill()
    finally:
        for s in servers:
            s.shutdown()
        undo()
    print("name %s, network address %s" % (name, host or "none"))


# ---- storage: the pages' storage has a ceiling ----

STORAGE_MB = 64


def bytes_on_disk(folder):
    total = 0
    for root, _, names in os.walk(folder):
        for n in names:
            try:
                total += os.lstat(os.path.join(root, n)).st_blocks * 512
            except OSError:
                pass
    return total


def case_storage():
    make_books()
    home = h.new_home("storage")
    reader = h.Reader(book("storage"), home, env={"FOLIOQUAY_STORAGE_MB": str(STORAGE_MB)})
    try:
        pid = reader.process.pid
        ended = wait_for("the page to be refused or to give up",
                         lambda: h.windows_matching("refused|never refused|no database", pid), 60)
        title = h.caption(ended[0])
        check("refused QuotaExceededError" in title, "the page is told of the ceiling: %s" % title)
        h.close_window(ended[0])
        reader.wait_exit()
    finally:
        reader.kill()
    used = bytes_on_disk(home) / float(1 << 20)
    print("%s; %.1f MiB on disk for a ceiling of %d MiB" % (title, used, STORAGE_MB))
    check(used <= STORAGE_MB, "nothing written past the ceiling: %.1f MiB" % used)

    home = h.new_home("storage-worker")
    reader = h.Reader(book("storage-worker"), home, env={"FOLIOQUAY_STORAGE_MB": str(STORAGE_MB)})
    try:
        reader.wait_stderr("past their ceiling of %d MiB: their page process is stopped" % STORAGE_MB)
        # The view's recovery loads the page again, and gives up after three
        # ends in a minute.
        reader.wait_trace("process-ended-page")
        h.quiet(1.0, "more would be written in a moment")
        h.close_window(h.wait_window("Storage Worker Book", reader.process.pid))
        reader.wait_exit()
    finally:
        reader.kill()
    used = bytes_on_disk(home) / float(1 << 20)
    print("worker: %.1f MiB on disk for a ceiling of %d MiB" % (used, STORAGE_MB))
    # What a worker writes in the quarter of a second between two looks,
    # for each of the three loads, is all it gets past the ceiling.
    check(used <= STORAGE_MB + 192, "the worker's writes stay bounded: %.1f MiB" % used)


# ---- links: the web and mail go to the desktop ----

def case_links():
    make_books()
    home = h.new_home("links")
    launched = install_opener(home, ("http", "https", "mailto"))
    reader = h.Reader(book("links"), home)
    try:
        window = h.wait_window("Links Book", reader.process.pid)
        first = reader.wait_trace("document-complete top")[0]
        # The script's own way out opens nothing.
        reader.wait_stderr("by-script")
        h.activate(window)
        reader.wait_main_active()
        x, y = h.window_centre(window)
        top = y - 240  # the window is 480 high; one link every 160 pixels
        opened = lambda: read(launched) or ""
        h.click(x, top + 80)
        wait_for("the web link's launch", lambda: "example.org/a" in opened())
        time.sleep(1.1)  # at most one launch a second
        h.click(x, top + 240)
        wait_for("the mail link's launch", lambda: "mailto:" in opened())
        time.sleep(1.1)
        h.click(x, top + 400)
        reader.wait_stderr("only web and mail addresses open outside the book; refused: ftp://")
        h.quiet(1.0, "another launch would come in a moment")
        check(opened().split() == ["https://www.example.org/a?b=1", "mailto:reader@example.org?subject=hi"],
              "one launch a link, the mail's fields kept to the safe ones: %s" % opened().split())
        pages = reader.traces("document-complete top")
        check(pages == [first], "the view stays on its page: %s" % pages)
    finally:
        reader.kill()

    # The engine's own viewer of a PDF page is no way out of the book.
    reader = h.Reader(book("pdf"), h.new_home("pdf"))
    try:
        reader.wait_trace("document-complete frame webkit-pdfjs-viewer:")
        refused = [l for l in reader.stderr_lines() if "refused" in l]
        check(not refused, "nothing of the PDF viewer refused: %s" % refused)
    finally:
        reader.kill()


# ---- memory: the page process's ceiling ----

CEILING_MB = 400


def page_process_rss_mb(reader):
    """The largest resident size among the reader's page processes."""
    most = 0
    for pid in h.page_processes(reader):
        try:
            with open("/proc/%d/status" % pid) as f:
                rss = [l for l in f.read().splitlines() if l.startswith("VmRSS:")]
        except OSError:
            continue
        if rss:
            most = max(most, int(rss[0].split()[1]) // 1024)
    return most


def case_memory():
    make_books()
    reader = h.Reader(book("hungry"), h.new_home("hungry"), env={"FOLIOQUAY_WEB_MEMORY_MB": str(CEILING_MB)})
    try:
        h.wait_window("Hungry Book", reader.process.pid)
        reader.wait_trace("document-complete top")
        peak = 0
        deadline = time.monotonic() + 30
        # Sampled while the page grows: the size itself is the subject.
        while not reader.traces("process-ended") and time.monotonic() < deadline:
            peak = max(peak, page_process_rss_mb(reader))
            time.sleep(0.05)
        ended = reader.traces("process-ended")
        check(ended, "the page process is ended at its ceiling (peak %d MB)" % peak)
        check(ended[0].startswith("process-ended memory-limit"), "ended for its memory: %s" % ended)
        # The engine looks once a second; this page takes 160 MB a second, so
        # that a loaded machine's late look still finds it near the ceiling.
        check(peak < CEILING_MB * 3, "the page process stays near its ceiling: %d MB" % peak)
        print("page process ended at its ceiling of %d MB, peak seen %d MB" % (CEILING_MB, peak))
        sandboxed = not any("without the web engine's sandbox" in l for l in reader.stderr_lines())
    finally:
        reader.kill()
    if not sandboxed:
        print("bwrap cannot run here: the sandbox was off", file=sys.stderr)
    # No bwrap on the reader's path.
    empty = os.path.join(h.WORK, "no-programs")
    os.makedirs(empty)
    reader = h.Reader(book("pages"), h.new_home("no-sandbox"), env={"PATH": empty})
    try:
        reader.wait_trace("document-complete top")
        lines = [l for l in reader.stderr_lines() if "sandbox" in l]
        check(len(lines) == 1 and "bwrap is not installed" in lines[0], "one line on the sandbox: %s" % lines)
    finally:
        reader.kill()

    # Killed, the reader leaves none of its fonts behind: its private folder
    # goes with it, and nothing was ever written to the user's font folder.
    home = h.new_home("killed")
    ours = lambda: [f for folder in h.private_folders(home) if os.path.isdir(os.path.join(folder, "fonts"))
                    for f in os.listdir(os.path.join(folder, "fonts")) if f.startswith("__")]
    reader = h.Reader(book("fonts-real-8"), home)
    try:
        reader.wait_trace("document-complete top")
        check(len(ours()) == 8, "8 fonts: %d files" % len(ours()))
    finally:
        reader.kill()  # kill -9: nothing of the book's own is run
    wait_for("the killed reader's private folder to go", lambda: not h.private_folders(home))
    check(not os.path.exists(os.path.join(home, "data", "fonts")), "fonts were written to the user's font folder")

if __name__ == "__main__":
    sys.exit(h.run_cases(h.cases_of(globals()), "hostile", tools=("xdotool", "xprop", "xwininfo", "wmctrl")))
