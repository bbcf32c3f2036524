#!/usr/bin/python3
"""The one harness of the window tests: an X display of the test's own, the
reader started on a book with its trace lines collected, the reader's
windows found and read, input sent, and waits on conditions (trace lines
above all) instead of sleeps.

Every GUI test runs on its own display, made by this file run as a program:

    harness.py [--server xvfb|xvfb-norandr|dummy] [--screen WxHxD] -- COMMAND [ARGS...]

xvfb is Xvfb (1024 x 768 x 24 unless --screen says otherwise) with RandR,
xvfb-norandr the same without RandR, dummy Xorg with the dummy video driver,
whose modes really switch. Each has openbox as its window manager; both end
with the command. The drivers import this module (ctest puts tests/gui on
PYTHONPATH) and run their cases with run_cases(). A case that fails says
where, shows the end of its last reader's standard error, keeps the screen
of that moment under --shots, and writes every reader's standard error to
$FOLIOQUAY_TEST_LOG when that is set.

Waits are generous: GUI tests run beside the others on a loaded machine, and
a wait ends as soon as its condition holds.

One case by hand, from the source folder (ctest -R NAME -V shows the whole
command of any GUI test):

    PYTHONPATH=tests/gui python3 tests/gui/harness.py -- python3 tests/gui/gui_test.py \
        --reader build/default/shell/folioquay \
        --fixtures build/default/tests/gui/folioquay-gui-fixture classic_window
"""

import argparse
import glob
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

SCREEN_W, SCREEN_H = 1024, 768

# How long a condition may take to come true; a loaded machine is slow.
TIMEOUT = 30.0

ARGS = None  # the driver's parsed arguments
WORK = None  # the test's own folder, removed at its end


class Failure(Exception):
    """A check that does not hold. The screen as it was then is kept under
    --shots as failed-DRIVER-CASE.png, the first failure's only."""

    def __init__(self, message):
        super().__init__(message)
        global FAILED_SHOT
        if FAILED_SHOT and ARGS and ARGS.shots and WORK:
            name, FAILED_SHOT = FAILED_SHOT, None
            try:
                Shot(name)
            except Exception:  # the failure is the one to report
                pass


FAILED_SHOT = None  # the name of the failure's screenshot, until it is taken


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(*command, check_status=True, env=None, timeout=120):
    """Runs a tool; its standard output."""
    result = subprocess.run(command, capture_output=True, text=True, env=env, timeout=timeout)
    if check_status and result.returncode != 0:
        raise Failure("%s failed (%d): %s" % (" ".join(command), result.returncode, result.stderr.strip()))
    return result.stdout


def wait_for(what, probe, timeout=TIMEOUT, interval=0.05):
    """probe()'s first true value; a Failure naming what when it stays false."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


def quiet(seconds, why):
    """Lets time pass where time is itself the subject: something must NOT
    happen (a window opened, a process ended, a file written) and nothing
    the reader does can say it will not. Everything else is waited on."""
    assert why
    time.sleep(seconds)


# ---- the display ----

XORG_CONF = """
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 16384
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1280x1024" 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
  Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
  Modeline "800x600" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync
  Modeline "800x600_75" 49.50 800 816 896 1056 600 601 604 625 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1280x1024" "1024x768" "800x600" "800x600_75"
    Virtual 1280 1024
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
"""


def window_manager_runs(display):
    out = subprocess.run(["xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"],
                         capture_output=True, text=True).stdout
    return "window id" in out


class Display:
    """An X server on a display number it picks itself (so tests side by
    side never meet), with openbox; closed with close()."""

    def __init__(self, kind="xvfb", screen="1024x768x24"):
        tools = ("Xorg" if kind == "dummy" else "Xvfb", "openbox", "xprop")
        missing = [t for t in tools if not shutil.which(t)]
        check(not missing, "not installed: " + " ".join(missing))
        self.processes = []
        self.folder = tempfile.mkdtemp(prefix="folioquay-display-")
        read_end, write_end = os.pipe()
        if kind == "dummy":
            conf = os.path.join(self.folder, "xorg.conf")
            with open(conf, "w") as f:
                f.write(XORG_CONF)
            os.makedirs(os.path.join(self.folder, "xorg.conf.d"))
            # No input devices and the console left as it is: run on a
            # developer's machine, the server must not take its screen or
            # keyboard.
            command = ["Xorg", "-config", conf, "-configdir", os.path.join(self.folder, "xorg.conf.d"),
                       "-novtswitch", "-sharevts", "-keeptty", "-logfile", os.path.join(self.folder, "xorg.log")]
        else:
            command = ["Xvfb", "-screen", "0", screen, "-extension" if kind == "xvfb-norandr" else "+extension",
                       "RANDR"]
        command += ["-displayfd", str(write_end), "-nolisten", "tcp", "-noreset"]
        server = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, pass_fds=(write_end,))
        self.processes.append(server)
        os.close(write_end)
        try:
            # The server writes its number once it takes connections.
            with os.fdopen(read_end) as numbers:
                number = numbers.readline().strip()
            check(number.isdigit(), "the X server (%s) did not start" % kind)
            self.name = ":" + number
            openbox = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=self.name),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            self.processes.append(openbox)
            # openbox is ready once it has named itself on the root window.
            wait_for("the window manager", lambda: openbox.poll() is None and window_manager_runs(self.name))
        except BaseException:
            self.close()
            raise

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.processes = []
        shutil.rmtree(self.folder, ignore_errors=True)


def with_display(argv):
    """harness.py as a program: COMMAND on a display of its own; its status."""
    parser = argparse.ArgumentParser(description="Runs a command on an X display of its own.")
    parser.add_argument("--server", choices=["xvfb", "xvfb-norandr", "dummy"], default="xvfb")
    parser.add_argument("--screen", default="1024x768x24")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    try:
        display = Display(args.server, args.screen)
    except Failure as e:
        print("harness: %s" % e, file=sys.stderr)
        return 1
    child = None

    def forward(number, _frame):
        if child and child.poll() is None:
            child.send_signal(number)
    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    try:
        child = subprocess.Popen(command, env=dict(os.environ, DISPLAY=display.name))
        return child.wait()
    finally:
        if child and child.poll() is None:
            child.kill()
            child.wait()
        display.close()


# ---- the test run ----

def new_home(name):
    home = os.path.join(WORK, name)
    os.makedirs(home, exist_ok=True)
    return home


def fixture(name, *extra):
    """The driver's fixture book of that name, made once: the fixture maker
    is called as MAKER NAME PATH [EXTRA...]."""
    suffix = "".join(re.sub(r"[^A-Za-z0-9.-]", "_", e) for e in extra)
    path = os.path.join(WORK, name + suffix + ".book")
    if not os.path.exists(path):
        run(ARGS.fixtures, name, path, *extra)
    return path


def run_cases(cases, name, arguments=None, tools=("xdotool", "xprop", "xwininfo", "wmctrl", "import", "convert")):
    """The driver's main: parses --reader, --fixtures, --shots, the driver's
    own arguments (arguments(parser)) and the case, runs the case in a work
    folder of its own and says PASS or FAIL. cases: name -> function."""
    global ARGS, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True)
    parser.add_argument("--fixtures", help="the fixture maker: MAKER NAME PATH [EXTRA...]")
    parser.add_argument("--shots", help="keep the screenshots here")
    if arguments:
        arguments(parser)
    parser.add_argument("case", choices=sorted(cases))
    ARGS = parser.parse_args()
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        print("missing tools: " + " ".join(missing), file=sys.stderr)
        return 1
    if "DISPLAY" not in os.environ:
        print("no display: run under tests/gui/harness.py", file=sys.stderr)
        return 1
    WORK = tempfile.mkdtemp(prefix="folioquay-%s-" % name)
    global FAILED_SHOT
    FAILED_SHOT = "failed-%s-%s" % (name, ARGS.case)
    # The fixture makers put it into their books' keys, so that cases side
    # by side never share a book's port or folders.
    os.environ["FOLIOQUAY_FIXTURE_GUID_TAG"] = "-%s-%s" % (name, ARGS.case)
    try:
        cases[ARGS.case]()
    except Failure as e:
        # Where in the case: the driver's lines of the traceback.
        where = [f for f in traceback.extract_tb(e.__traceback__) if f.filename != __file__]
        print("FAIL %s %s: %s\n%s" % (name, ARGS.case, e, "".join(traceback.format_list(where[-3:]))),
              file=sys.stderr)
        if os.environ.get("FOLIOQUAY_TEST_LOG"):  # all the readers said, for a closer look
            with open(os.environ["FOLIOQUAY_TEST_LOG"], "w") as f:
                for r in READERS:
                    f.write("\n".join(r.stderr_lines()) + "\n----\n")
        if READERS:  # what the last reader said last
            print("the last reader's standard error, its end:\n  " + "\n  ".join(READERS[-1].stderr_lines()[-25:]),
                  file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    print("PASS %s %s" % (name, ARGS.case))
    return 0


def cases_of(namespace):
    """The case_NAME functions of a driver's globals(), by NAME."""
    return {n[len("case_"):]: f for n, f in namespace.items() if n.startswith("case_") and callable(f)}


# ---- the reader process ----

TRACE = "folioquay: trace: "
READERS = []  # every reader the case started, in order


def reader_env(home, accessibility=False, extra=None):
    """The environment of a reader whose HOME and XDG folders are the test's;
    extra's variables set to None are unset."""
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "FOLIOQUAY_TRACE": "1",
        "NO_AT_BRIDGE": "1",
    })
    if accessibility:  # the desktop's accessibility bus sees the reader
        del env["NO_AT_BRIDGE"]
    env.update(extra or {})
    for name in [n for n, v in env.items() if v is None]:  # None: the variable unset
        del env[name]
    if "XDG_RUNTIME_DIR" in env:
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def private_folders(home):
    """The reader's private folders of the runs in home: below its runtime
    folder, and below the cache folder, where a reader without a runtime
    folder of the session's makes its own."""
    return sorted(glob.glob(os.path.join(home, "runtime", "folioquay", "run-*")) +
                  glob.glob(os.path.join(home, "cache", "Tessan", "Folioquay", "runtime", "run-*")))


class Reader:
    """One run of the reader on a book (None: without one), its standard
    error collected.

    The trace lines ("folioquay: trace: EVENT t=SECONDS") are what the tests
    wait on; t is the reader's CLOCK_MONOTONIC, the clock of time.monotonic().
    env: variables to set for this run only. command: what to run in front
    of the reader (its pid is then found among the command's children)."""

    def __init__(self, book, home, accessibility=False, env=None, command=()):
        self.home = home
        self.lines = []
        self.lock = threading.Lock()
        self.wrapper = None
        # No book: the reader as the desktop's menu starts it.
        process = subprocess.Popen(list(command) + [ARGS.reader] + ([book] if book else []),
                                   env=reader_env(home, accessibility, env),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   text=True)
        if command:
            self.wrapper = process
            found = wait_for("the reader under %s" % command[0], lambda: children(process.pid), 10, 0.01)
            self.process = _Process(found[0])
        else:
            self.process = process
        self.stream = process
        self.collector = threading.Thread(target=self._collect, daemon=True)
        self.collector.start()
        READERS.append(self)

    def _collect(self):
        for line in self.stream.stderr:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def stderr_lines(self):
        with self.lock:
            return list(self.lines)

    def _events(self, event):
        prefix = TRACE + event
        return [l[len(TRACE):] for l in self.stderr_lines() if l.startswith(prefix)]

    def traces(self, event):
        """The trace lines that begin with event, without the prefix."""
        return self._events(event)

    def trace_times(self, event):
        """When each trace line of the event was written (the reader's clock)."""
        return [float(re.search(r" t=(\d+\.\d+)$", l).group(1)) for l in self._events(event)]

    def wait_trace(self, event, count=1, timeout=TIMEOUT):
        """The trace lines of the event once there are count of them."""
        return wait_for("trace '%s' x%d" % (event, count),
                        lambda: (lambda found: len(found) >= count and found)(self.traces(event)), timeout)

    def wait_stderr(self, text, timeout=TIMEOUT):
        """The first line of standard error holding text, once there is one."""
        return wait_for("%r on standard error" % text,
                        lambda: next((l for l in self.stderr_lines() if text in l), None), timeout)

    def wait_main_active(self, timeout=TIMEOUT):
        """Waits until the reader has taken its main window's activation in:
        the window manager's focus is ahead of the reader's handling of it."""
        wait_for("the reader's main window active",
                 lambda: [l.split(" t=")[0] for l in self.traces("main-window ")][-1:] == ["main-window active"],
                 timeout)

    def port(self):
        return int(self.wait_trace("port ")[0].split()[1])

    def page(self, path):
        """The trace of a top-level document of the book completed."""
        return "document-complete top http://127.0.0.1:%d%s" % (self.port(), path)

    def wait_exit(self, timeout=TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the reader did not exit")

    def running(self):
        return self.process.poll() is None

    def stderr_text(self):
        self.collector.join(5)
        return "\n".join(self.stderr_lines())

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.wrapper and self.wrapper.poll() is None:
            self.wrapper.wait(30)


class _Process:
    """A process that is not our child (the reader under /usr/bin/time)."""

    def __init__(self, pid):
        self.pid = pid

    def poll(self):
        return None if alive(self.pid) else 0

    def wait(self, timeout=None):
        wait_for("process %d to end" % self.pid, lambda: not alive(self.pid), timeout or TIMEOUT)
        return 0

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def send_signal(self, number):
        os.kill(self.pid, number)


def alive(pid):
    """The process runs (a zombie waiting for its parent does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def descendants(pid):
    """The processes below pid, with their command names."""
    below = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        below.setdefault(ppid, []).append((int(entry), name))
    found, todo = [], [pid]
    while todo:
        for child in below.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def web_process(reader):
    """The pid of the reader's page process, once there is one."""
    return wait_for("the page process", lambda: next(iter(page_processes(reader)), None))


def kill_web_process(reader):
    pid = web_process(reader)
    os.kill(pid, signal.SIGKILL)
    wait_for("the page process %d to end" % pid, lambda: not alive(pid))
    return pid


def book_guid(guid):
    """The key a fixture maker gives a book whose own key is guid: the
    case's tag inside its braces (tests/support/FixtureMain.h)."""
    tag = os.environ.get("FOLIOQUAY_FIXTURE_GUID_TAG", "")
    return guid[:-1] + tag + "}" if guid.endswith("}") else guid + tag


def storage_key(guid, book):
    """The key an unsigned book's pages keep their storage under (their
    data and cache folders' name): its GUID and its file's full path."""
    return guid + "~file:" + hashlib.md5(os.path.realpath(book).encode()).hexdigest().upper()


def book_state_file(home, guid):
    """The file where the reader keeps a book's state (its last page, its
    zoom) for the user whose home it is."""
    return os.path.join(home, "config", "Tessan", "Folioquay", "3.0", "eBooks", guid, "Configuration.ini")


def book_state(home, guid, key):
    """A value of the book's state file; None when it holds none."""
    with open(book_state_file(home, guid), encoding="utf-8") as f:
        m = re.search(r"^%s=(.*)$" % re.escape(key), f.read(), re.M)
    return m.group(1) if m else None


def page_processes(reader):
    """The pids of the reader's page processes."""
    return [pid for pid, name in descendants(reader.process.pid) if name.startswith("WebKitWebProce")]


def listening(port):
    with socket.socket() as s:
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", port))
            return True
        except OSError:
            return False


# ---- windows ----

def windows_matching(pattern, pid=None):
    """The visible windows whose caption matches the pattern (of the
    process, when given), in the order they were made."""
    command = ["xdotool", "search", "--onlyvisible", "--name", pattern]
    if pid:
        # --all: without it xdotool takes a window that meets either condition.
        command[2:2] = ["--all", "--pid", str(pid)]
    return [int(w) for w in run(*command, check_status=False).split()]


def windows_named(title, pid=None):
    """Windows captioned title; the main window's caption may carry the
    page's title after " - "."""
    return windows_matching("^%s( - .*)?$" % re.escape(title), pid)


def windows_of(reader):
    return windows_matching(".", reader.process.pid)


def wait_window(title, pid=None, timeout=TIMEOUT):
    return wait_for("window '%s'" % title, lambda: windows_named(title, pid), timeout)[0]


def wait_window_titled(prefix, pid, timeout=TIMEOUT):
    """The first window of the process whose caption starts with prefix."""
    return wait_for("window '%s...'" % prefix, lambda: windows_matching("^" + re.escape(prefix), pid), timeout)[0]


def wait_other_window(reader, known, what, timeout=TIMEOUT):
    """A window of the reader's that is none of known (a dialog)."""
    return wait_for(what, lambda: [w for w in windows_of(reader) if w not in known], timeout)[0]


def wait_gone(window, reader, what, timeout=TIMEOUT):
    wait_for(what, lambda: window not in windows_of(reader), timeout)


def prop(window, name):
    return run("xprop", "-id", str(window), name, check_status=False)


def window_type(window):
    m = re.search(r"_NET_WM_WINDOW_TYPE_([A-Z_]+)", prop(window, "_NET_WM_WINDOW_TYPE"))
    return m.group(1) if m else None


def clients():
    """The windows the window manager manages now."""
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", run("xprop", "-root", "_NET_CLIENT_LIST",
                                                                check_status=False))]


def window_info(window):
    """xwininfo's text, empty when the window is gone meanwhile."""
    return run("xwininfo", "-id", str(window), check_status=False)


def viewable(window):
    return "IsViewable" in window_info(window)


# What the window asks of the window manager (_MOTIF_WM_HINTS): functions
# and decorations. Window managers differ in how much of it they honour
# (openbox, for one, keeps every close button), so the request is checked.
FUNC_RESIZE, FUNC_MOVE, FUNC_MINIMIZE, FUNC_MAXIMIZE, FUNC_CLOSE = 0x2, 0x4, 0x8, 0x10, 0x20
DECOR_BORDER, DECOR_RESIZEH, DECOR_TITLE, DECOR_MENU, DECOR_MINIMIZE, DECOR_MAXIMIZE = 0x2, 0x4, 0x8, 0x10, 0x20, 0x40


def motif_hints(window):
    m = re.search(r"= (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+)", prop(window, "_MOTIF_WM_HINTS"))
    check(m, "the window states its functions and decorations")
    flags, functions, decorations = (int(v, 16) for v in m.groups())
    return (functions if flags & 1 else None, decorations if flags & 2 else None)


def frame_extents(window):
    m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", prop(window, "_NET_FRAME_EXTENTS"))
    return tuple(int(v) for v in m.groups()) if m else (0, 0, 0, 0)


def client_geometry(window):
    """Left, top, width and height of the window without its frame; None
    when the window is gone."""
    out = window_info(window)
    if "Width:" not in out:
        return None
    value = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
    return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))


def client_size(window):
    g = client_geometry(window)
    return g[2:] if g else (0, 0)


def settled_client_geometry(window, quiet_for=0.4, timeout=TIMEOUT):
    """The client geometry once it has stopped changing: the window manager
    may still be placing or framing a window that has just been mapped, and
    nothing says when it is done but the geometry holding still."""
    deadline = time.monotonic() + timeout
    last, since = client_geometry(window), time.monotonic()
    while time.monotonic() - since < quiet_for:
        if time.monotonic() > deadline:
            raise Failure("window %d keeps moving: %s" % (window, last))
        time.sleep(0.05)
        now = client_geometry(window)
        if now != last:
            last, since = now, time.monotonic()
    return last


def outer_geometry(window):
    """Left, top, width and height of the window with its frame; None when
    the window is gone."""
    g = client_geometry(window)
    if g is None:
        return None
    x, y, w, h = g
    left, right, top, bottom = frame_extents(window)
    return (x - left, y - top, w + left + right, h + top + bottom)


def wait_geometry(window, expected, timeout=TIMEOUT):
    try:
        return wait_for("geometry %s" % (expected,), lambda: outer_geometry(window) == expected, timeout)
    except Failure:
        raise Failure("window geometry %s, expected %s" % (outer_geometry(window), expected))


def root_size():
    out = run("xwininfo", "-root")
    return (int(re.search(r"Width:\s+(\d+)", out).group(1)), int(re.search(r"Height:\s+(\d+)", out).group(1)))


def caption(window):
    return run("xdotool", "getwindowname", str(window), check_status=False).strip()


def wait_caption(window, wanted, timeout=TIMEOUT):
    try:
        return wait_for("the caption %r" % wanted, lambda: caption(window) == wanted, timeout)
    except Failure:
        raise Failure("caption %r, expected %r" % (caption(window), wanted))


def active_window():
    m = re.search(r"window id # (0x[0-9a-f]+)", run("xprop", "-root", "_NET_ACTIVE_WINDOW", check_status=False))
    return int(m.group(1), 16) if m else None


def input_focus():
    """The window that has the X input focus (its client window)."""
    out = run("xdotool", "getwindowfocus", check_status=False).strip()
    return int(out) if out.isdigit() else None


def activate(window):
    """Makes the window the active one and waits until it has the keyboard:
    keys sent after this reach it, in order after its focus event."""
    run("xdotool", "windowactivate", "--sync", str(window), check_status=False)
    try:
        wait_for("window %d's focus" % window, lambda: active_window() == window and input_focus() == window)
    except Failure:
        active = active_window()
        raise Failure("window %d (%r) does not get the focus: the active window is %s (%r), the focus %s" %
                      (window, caption(window), active, active and caption(active), input_focus()))


def close_window(window):
    """Asks the window manager to close the window (its close button)."""
    run("wmctrl", "-i", "-c", hex(window))


# ---- input ----

def key(*keys):
    run("xdotool", "key", "--clearmodifiers", *keys)


def type_text(text):
    run("xdotool", "type", "--delay", "20", text)


def pointer_at(x, y):
    out = run("xdotool", "getmouselocation", "--shell")
    return (int(re.search(r"^X=(-?\d+)", out, re.M).group(1)), int(re.search(r"^Y=(-?\d+)", out, re.M).group(1)))


def click(x, y, button=1):
    """One click at a point of the screen. It is sent once: a test that
    needs it to land waits for what makes it land first (the window placed,
    the page painted at the point) and for its outcome after."""
    run("xdotool", "mousemove", str(x), str(y), "click", str(button))


def press_ok(dialog):
    """Closes a message dialog with its default button, by the keyboard."""
    activate(dialog)
    run("xdotool", "key", "Return")


def clipboard():
    result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True, timeout=10)
    return result.stdout if result.returncode == 0 else None


def set_clipboard(text):
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text, text=True, check=True, timeout=10)


# ---- the screen ----

class Shot:
    """The whole screen as it is now: shot(x, y) is the pixel's (r, g, b);
    shot.path the picture's file. Named, it is kept under --shots."""

    def __init__(self, name=None):
        self.path = os.path.join(WORK, "screen.ppm")
        run("import", "-window", "root", "-depth", "8", self.path)
        if name and ARGS.shots:
            os.makedirs(ARGS.shots, exist_ok=True)
            run("convert", self.path, os.path.join(ARGS.shots, name + ".png"))
        with open(self.path, "rb") as f:
            self.data = f.read()
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", self.data)
        check(m, "the screenshot is a PPM")
        self.width, self.height, self.offset = int(m.group(1)), int(m.group(2)), m.end()

    def __call__(self, x, y):
        at = self.offset + 3 * (y * self.width + x)
        return tuple(self.data[at:at + 3])

    def row(self, y):
        at = self.offset + 3 * y * self.width
        return self.data[at:at + 3 * self.width]

    def colours(self, rect):
        """The colours shown in a rectangle of the screen (as RRGGBB texts)."""
        x, y, w, h = rect
        out = run("convert", self.path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "-depth", "8", "-unique-colors",
                  "txt:-")
        return set(c.upper() for c in re.findall(r"#([0-9A-Fa-f]{6})", out))


screenshot = Shot


def pixel(x, y, shot=None):
    return (shot or Shot())(x, y)


def near(colour, expected, tolerance=8):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def window_centre(window):
    x, y, w, h = client_geometry(window)
    return x + w // 2, y + h // 2


def wait_colour(window, colour, at=None, timeout=TIMEOUT):
    """Waits until the screen shows colour at the point (the window's
    centre unless given)."""
    x, y = at or window_centre(window)
    try:
        wait_for("colour %s at (%d, %d)" % (colour, x, y), lambda: Shot()(x, y) == colour, timeout, 0.1)
    except Failure:
        raise Failure("pixel (%d, %d) is %s, expected %s" % (x, y, Shot()(x, y), colour))


def colours_in(window, shot=None):
    """The colours the window's client area shows."""
    return (shot or Shot()).colours(client_geometry(window))


def screen_saver_timeout():
    return int(re.search(r"timeout:\s+(\d+)", run("xset", "q")).group(1))


if __name__ == "__main__":
    sys.exit(with_display(sys.argv[1:]))
