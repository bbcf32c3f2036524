#!/usr/bin/python3
"""The book's display mode and the splash screen, on real X servers.

    display_test.py --reader PATH --fixture PATH --window-log PATH
                    [--probe PATH] [--shots DIR] SERVER CASE

SERVER is the X server this script starts for the case, with openbox as its
window manager:
  dummy         Xorg with the dummy video driver, offering 1280 x 1024,
                1024 x 768 and 800 x 600 (also at 75 Hz): its mode really
                switches, and xrandr reads it back
  xvfb          Xvfb at 1024 x 768: RandR with one mode only
  xvfb-norandr  Xvfb without the RandR extension
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ARGS = None
WORK = None
TITLE = "Display Book"
PAGE_COLOUR = (0x2E, 0x8B, 0x57)
SPLASH_W, SPLASH_H = 240, 160
SPLASH_LEFT, SPLASH_RIGHT = (0xC8, 0x32, 0x14), (0x14, 0x50, 0xC8)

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


# The checks and waits of the window tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from gui_test import Failure, check, run  # noqa: E402
import gui_test  # noqa: E402


def wait_for(what, probe, timeout=15.0, interval=0.05):
    return gui_test.wait_for(what, probe, timeout, interval)


# ---- the X server and the window manager ----

class Display:
    def __init__(self, kind):
        self.processes = []
        for tool in ("Xorg" if kind == "dummy" else "Xvfb", "openbox", "xrandr", "xdotool", "xwininfo",
                     "xprop", "wmctrl", "import"):
            check(shutil.which(tool), "%s is not installed" % tool)
        for _ in range(20):
            n = 100 + int.from_bytes(os.urandom(2), "little") % 400
            if os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
                continue
            if kind == "dummy":
                conf = os.path.join(WORK, "xorg.conf")
                with open(conf, "w") as f:
                    f.write(XORG_CONF)
                os.makedirs(os.path.join(WORK, "xorg.conf.d"), exist_ok=True)
                # No input devices and the console left as it is: run on a
                # developer's machine, the server must not take its screen
                # or keyboard.
                command = ["Xorg", ":%d" % n, "-config", conf, "-configdir", os.path.join(WORK, "xorg.conf.d"),
                           "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts", "-keeptty",
                           "-logfile", os.path.join(WORK, "xorg.log")]
            else:
                command = ["Xvfb", ":%d" % n, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
                           "-extension" if kind == "xvfb-norandr" else "+extension", "RANDR"]
            server = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            self.name = ":%d" % n
            os.environ["DISPLAY"] = self.name
            deadline = time.monotonic() + 15
            while server.poll() is None and time.monotonic() < deadline:
                if subprocess.run(["xprop", "-root", "-display", self.name], capture_output=True).returncode == 0:
                    break
                time.sleep(0.1)
            if server.poll() is None and time.monotonic() < deadline:
                self.processes.append(server)
                break
            server.kill()
            server.wait()
        else:
            raise Failure("could not start the X server (%s)" % kind)
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        self.processes.append(wm)
        wait_for("the window manager",
                 lambda: "window id" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check_status=False))

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def xrandr_mode():
    """The screen's size and the primary output's mode: (width, height, rate)."""
    out = run("xrandr")
    screen = re.search(r"current (\d+) x (\d+)", out)
    mode = re.search(r"^\s+(\d+)x(\d+)\S*\s.*?(\d+\.\d+)\*", out, re.M)
    check(screen and mode, "xrandr shows the current mode:\n" + out)
    return (int(screen.group(1)), int(screen.group(2))), (int(mode.group(1)), int(mode.group(2)),
                                                          float(mode.group(3)))


def wait_mode(size, timeout=10.0):
    try:
        return wait_for("display mode %dx%d" % size, lambda: xrandr_mode()[0] == size and xrandr_mode(), timeout)
    except Failure:
        raise Failure("the display shows %s, expected %dx%d" % (xrandr_mode(), size[0], size[1]))


def guards():
    """Display-mode guards of this display that are still alive."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv[0] == b"folioquay-display-guard" and len(argv) > 1 and argv[1] == os.environ["DISPLAY"].encode():
            found.append(int(pid))
    return found


# ---- the reader ----

class Reader(gui_test.Reader):
    """One run of the reader on a fixture book. Its traces are the times the
    trace lines came, for the checks of what happened before what."""

    def __init__(self, name):
        self.book = os.path.join(WORK, name + ".book")
        if not os.path.exists(self.book):
            run(ARGS.fixture, name, self.book)
        super().__init__(self.book, os.path.join(WORK, "home-" + name))

    def traces(self, event):
        return self.trace_times(event)


# ---- windows ----

def clients():
    """The windows the window manager manages now."""
    out = run("xprop", "-root", "_NET_CLIENT_LIST", check_status=False)
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]


def viewable(window):
    return "IsViewable" in window_info(window)


def window_info(window):
    """xwininfo's text, empty when the window is gone meanwhile."""
    return run("xwininfo", "-id", str(window), check_status=False)


def geometry(window):
    """Left, top, width and height of the window with its frame; nothing
    when the window is gone."""
    out = window_info(window)
    if "Width:" not in out:
        return None
    value = lambda key: int(re.search(key + r":\s+(-?\d+)", out).group(1))
    x, y, w, h = (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))
    m = re.search(r"= (\d+), (\d+), (\d+), (\d+)", run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS",
                                                      check_status=False))
    left, right, top, bottom = (int(v) for v in m.groups()) if m else (0, 0, 0, 0)
    return (x - left, y - top, w + left + right, h + top + bottom)


def client_size(window):
    out = window_info(window)
    if "Width:" not in out:
        return (0, 0)
    return (int(re.search(r"Width:\s+(\d+)", out).group(1)), int(re.search(r"Height:\s+(\d+)", out).group(1)))


def centred(window, width, height):
    g = geometry(window)
    return g is not None and g[:2] == ((width - g[2]) // 2, (height - g[3]) // 2)


def is_splash(window):
    return client_size(window) == (SPLASH_W, SPLASH_H)


def shown_windows():
    return [w for w in clients() if viewable(w)]


def wait_window(what, match, timeout=20.0):
    return wait_for(what, lambda: next((w for w in shown_windows() if match(w)), None), timeout)


def main_window():
    """The reader's main window: the one of the book's settings' size or larger."""
    return wait_window("the main window", lambda w: client_size(w)[0] >= 600)


def screenshot(name):
    path = os.path.join(WORK, name + ".ppm")
    run("import", "-window", "root", "-depth", "8", path)
    if ARGS.shots:
        os.makedirs(ARGS.shots, exist_ok=True)
        run("convert", path, os.path.join(ARGS.shots, name + ".png"))
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    check(m, "screenshot is a PPM")
    width, offset = int(m.group(1)), m.end()
    return lambda x, y: tuple(data[offset + 3 * (y * width + x):offset + 3 * (y * width + x) + 3])


def near(colour, expected, tolerance=8):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def close_request(window):
    run("wmctrl", "-i", "-c", hex(window))


def click(window, x, y):
    run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")


# ---- the display mode (dummy Xorg) ----

def case_mode_switch():
    """The book's 800 x 600 at its fastest rate while it runs; the desktop's
    mode after it closes. The maximized window covers the new screen."""
    check(xrandr_mode()[0] == (1280, 1024), "the desktop starts at 1280x1024")
    reader = Reader("fullscreen-maximized")
    window = main_window()
    _, (w, h, rate) = wait_mode((800, 600))
    check((w, h) == (800, 600) and rate > 74.5, "the output shows 800x600 at 75 Hz, not %dx%d at %.2f" %
          (w, h, rate))
    wait_for("the window on the new screen", lambda: geometry(window) == (0, 0, 800, 600), 10)
    reader.wait_trace("document-complete")
    wait_for("the page over the whole screen",
             lambda: (lambda shot: near(shot(400, 300), PAGE_COLOUR) and near(shot(790, 590), PAGE_COLOUR))(
                 screenshot("mode-switch")), 10, 0.2)
    check(len(guards()) == 1, "one guard waits while the mode is switched")
    close_request(window)
    check(reader.wait_exit() == 0, "the reader ends normally")
    check(xrandr_mode()[0] == (1280, 1024) and xrandr_mode()[1][:2] == (1280, 1024),
          "the desktop's mode is back at once: %s" % (xrandr_mode(),))
    wait_for("the guard to leave", lambda: not guards(), 5)


def case_mode_signals():
    """However the reader ends, the desktop's mode comes back."""
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
        reader = Reader("fullscreen-1024")
        main_window()
        wait_mode((1024, 768))
        reader.process.send_signal(sig)
        reader.wait_exit()
        try:
            wait_mode((1280, 1024), timeout=5)
        except Failure as e:
            raise Failure("after %s: %s" % (signal.Signals(sig).name, e))
        check(xrandr_mode()[1][:2] == (1280, 1024), "the output's own mode is back after %s" %
              signal.Signals(sig).name)
        wait_for("the guard to leave", lambda: not guards(), 5)


def case_mode_geometry():
    """A classic window is centred on the screen as it was before the switch;
    a skinned one on the screen it is shown on, after the switch."""
    reader = Reader("fullscreen-700")
    window = main_window()
    wait_mode((800, 600))
    wait_for("the classic window centred on the desktop's screen", lambda: centred(window, 1280, 1024), 10)
    left, top, w, h = geometry(window)
    check(w == 700 and left + w - 800 == 190, "the window's right 190 pixels lie off the screen: %s" %
          ((left, top, w, h),))
    screenshot("mode-geometry-classic")
    close_request(window)
    reader.wait_exit()
    wait_mode((1280, 1024))

    reader = Reader("fullscreen-skin")
    window = wait_window("the skinned window", lambda w: True)
    wait_mode((800, 600))
    wait_for("the skinned window centred on the new screen", lambda: centred(window, 800, 600), 10)
    screenshot("mode-geometry-skin")
    reader.process.terminate()
    reader.wait_exit()
    wait_mode((1280, 1024))


def case_mode_missing():
    """No mode of the book's size: no message and no switch."""
    reader = Reader("fullscreen-no-mode")
    main_window()
    reader.wait_trace("document-complete")
    time.sleep(0.5)
    check(xrandr_mode()[0] == (1280, 1024), "the display keeps its mode")
    check(len(shown_windows()) == 1, "no message box beside the main window")
    check(not guards(), "no guard without a switch")
    reader.process.terminate()
    reader.wait_exit()


# ---- the failure path (Xvfb) ----

def case_blod():
    """A display that cannot switch: the message box "blod", then the book in
    a normal window, the display as it was."""
    before = run("xrandr", check_status=False)
    reader = Reader("fullscreen-maximized")
    box = wait_window("the message box", lambda w: True)
    check(client_size(box)[0] < 600, "the message box comes first, before the main window")
    screenshot("blod-" + ARGS.server)
    time.sleep(0.5)
    check(not reader.traces("port"), "the book waits for the message box to be closed")
    run("xdotool", "windowactivate", "--sync", str(box))
    run("xdotool", "key", "Return")
    window = main_window()
    wait_for("the book in a normal window at (0, 0)", lambda: geometry(window) == (0, 0, 800, 600), 10)
    reader.wait_trace("document-complete")
    check(run("xrandr", check_status=False) == before, "the display keeps its mode")
    check(not guards(), "no guard without a switch")
    close_request(window)
    check(reader.wait_exit() == 0, "the reader ends normally")


# ---- the splash screen (Xvfb) ----

def splash_position():
    return ((1024 - SPLASH_W) // 2, (768 - SPLASH_H) // 2)


def case_splash_start():
    """Mode 0: the picture is on screen before the main window is even made,
    and gone once the main window is shown; the opening message follows."""
    log = subprocess.Popen([ARGS.window_log], stdout=subprocess.PIPE, text=True)
    try:
        check(log.stdout.readline().strip() == "ready", "the window log runs")
        events = []
        threading.Thread(target=lambda: events.extend(l.split() for l in log.stdout), daemon=True).start()
        reader = Reader("splash-0")
        window = main_window()
        reader.wait_trace("opening-message")
        time.sleep(0.5)
    finally:
        log.terminate()
        log.wait()
    check(not any(is_splash(w) for w in shown_windows()), "the splash screen is gone")

    # (kind, window, rest...) in the server's order.
    order = [(e[0], int(e[1], 16)) + tuple(e[2:]) for e in events]

    def first(kinds, windows):
        return next((i for i, e in enumerate(order) if e[0] in kinds and e[1] in windows), None)

    splash = next((e[1] for e in order if e[0] == "create" and e[2:] == (str(SPLASH_W), str(SPLASH_H))), None)
    check(splash, "the splash window was made: %s" % order)
    # Its frame, from the window manager, stands for it on screen.
    shown_as = {splash} | {int(e[2], 16) for e in order if e[0] == "reparent" and e[1] == splash}
    painted = first({"paint"}, shown_as)
    made = first({"create"}, {window})
    gone = first({"unmap", "destroy"}, shown_as)
    check(painted is not None and made is not None and painted < made,
          "the picture is drawn before the main window is made: %s" % order)
    check(gone is not None and gone > made, "the splash screen goes after the main window came: %s" % order)
    check(len(reader.traces("opening-message")) == 1, "one opening message")
    reader.process.terminate()
    reader.wait_exit()


def case_splash_click():
    """Mode 1: the picture stays over the book until it is clicked; close
    requests are refused; the opening message comes only after the click."""
    reader = Reader("splash-1")
    splash = wait_window("the splash screen", is_splash)
    window = main_window()
    reader.wait_trace("document-complete")
    check(geometry(splash)[:2] == splash_position(), "the splash screen is centred: %s" % (geometry(splash),))
    shot = screenshot("splash-click")
    x, y = splash_position()
    check(near(shot(x + 10, y + 10), SPLASH_LEFT) and near(shot(x + SPLASH_W - 10, y + SPLASH_H - 10), SPLASH_RIGHT),
          "the picture is on screen, over the main window: %s %s" %
          (shot(x + 10, y + 10), shot(x + SPLASH_W - 10, y + SPLASH_H - 10)))
    close_request(splash)
    time.sleep(1.0)
    check(viewable(splash), "a close request does not close it")
    check(not reader.traces("opening-message"), "no opening message before the click")
    clicked = time.monotonic()
    click(splash, 50, 50)
    wait_for("the splash screen to go", lambda: splash not in shown_windows(), 5)
    check(reader.wait_trace("opening-message")[0] >= clicked, "the opening message comes after the click")
    time.sleep(0.5)
    check(len(reader.traces("opening-message")) == 1, "one opening message")
    check(viewable(window), "the book stays")
    reader.process.terminate()
    reader.wait_exit()


def case_splash_timer():
    """Mode 2 with 2 seconds: clicks and close requests do nothing before the
    time is up; then it closes and the opening message follows."""
    reader = Reader("splash-2")
    splash = wait_window("the splash screen", is_splash)
    appeared = time.monotonic()
    click(splash, 50, 50)
    close_request(splash)
    time.sleep(0.8)
    check(viewable(splash), "neither a click nor a close request closes it before its time")
    check(not reader.traces("opening-message"), "no opening message before the time is up")
    wait_for("the splash screen to go", lambda: splash not in shown_windows(), 6)
    took = time.monotonic() - appeared
    check(1.5 <= took <= 3.5, "it closes about 2 s after it appeared, not after %.1f s" % took)
    reader.wait_trace("opening-message")
    reader.process.terminate()
    reader.wait_exit()


def case_splash_odd():
    """Mode 2 with no time closes as soon as the loop runs (instead of never);
    an unknown mode is closed neither by start-up nor by a click, and a close
    request to it is not refused."""
    reader = Reader("splash-2-zero")
    main_window()
    reader.wait_trace("opening-message")
    check(not any(is_splash(w) for w in shown_windows()), "the splash screen with no time is gone")
    reader.process.terminate()
    reader.wait_exit()

    reader = Reader("splash-7")
    splash = wait_window("the splash screen", is_splash)
    main_window()
    reader.wait_trace("document-complete")
    click(splash, 50, 50)
    time.sleep(0.8)
    check(viewable(splash), "a click does not close it")
    close_request(splash)
    wait_for("the splash screen to go on a close request", lambda: splash not in shown_windows(), 5)
    time.sleep(0.5)
    check(not reader.traces("opening-message"), "no opening message: the splash screen never closed")
    reader.process.terminate()
    reader.wait_exit()

    # A picture larger than the screen keeps its size and its centre.
    reader = Reader("splash-large")
    splash = wait_window("the large splash screen", lambda w: client_size(w) == (1400, 900))
    wait_for("the large splash screen centred past the edges",
             lambda: geometry(splash) == ((1024 - 1400) // 2, (768 - 900) // 2, 1400, 900), 5)
    shot = screenshot("splash-large")
    check(near(shot(511, 384), SPLASH_LEFT) and near(shot(512, 384), SPLASH_RIGHT),
          "the picture's middle is the screen's middle")
    reader.process.terminate()
    reader.wait_exit()


CASES = {
    "mode_switch": case_mode_switch,
    "mode_signals": case_mode_signals,
    "mode_geometry": case_mode_geometry,
    "mode_missing": case_mode_missing,
    "blod": case_blod,
    "splash_start": case_splash_start,
    "splash_click": case_splash_click,
    "splash_timer": case_splash_timer,
    "splash_odd": case_splash_odd,
}


def main():
    global ARGS, WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--reader", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--window-log", required=True)
    parser.add_argument("--shots")
    parser.add_argument("server", choices=["dummy", "xvfb", "xvfb-norandr"])
    parser.add_argument("case", choices=sorted(CASES))
    ARGS = parser.parse_args()
    WORK = tempfile.mkdtemp(prefix="display-test-")
    gui_test.ARGS, gui_test.WORK = ARGS, WORK
    display = None
    try:
        display = Display(ARGS.server)
        CASES[ARGS.case]()
        print("%s %s: ok" % (ARGS.server, ARGS.case))
        return 0
    except Failure as e:
        print("%s %s: FAILED: %s" % (ARGS.server, ARGS.case, e), file=sys.stderr)
        if ARGS.shots and display:
            try:
                screenshot("failed-%s-%s" % (ARGS.server, ARGS.case))
            except Failure:
                pass
        return 1
    finally:
        if display:
            display.close()
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
