#!/usr/bin/python3
"""The book's display mode and the splash screen, on real X servers.

    display_test.py --reader PATH --fixtures PATH --window-log PATH
                    --server SERVER [--shots DIR] CASE

SERVER is the X server the harness started for the case (harness.py
--server), with openbox as its window manager:
  dummy         Xorg with the dummy video driver, offering 1280 x 1024,
                1024 x 768 and 800 x 600 (also at 75 Hz): its mode really
                switches, and xrandr reads it back
  xvfb          Xvfb at 1024 x 768: RandR with one mode only
  xvfb-norandr  Xvfb without the RandR extension
"""

import os
import re
import signal
import subprocess
import sys
import threading
import time

import harness as h
from harness import Failure, check, run, wait_for

TITLE = "Display Book"
PAGE_COLOUR = (0x2E, 0x8B, 0x57)
SPLASH_W, SPLASH_H = 240, 160
SPLASH_LEFT, SPLASH_RIGHT = (0xC8, 0x32, 0x14), (0x14, 0x50, 0xC8)


def xrandr_mode():
    """The screen's size and the primary output's mode: (width, height, rate)."""
    out = run("xrandr")
    screen = re.search(r"current (\d+) x (\d+)", out)
    mode = re.search(r"^\s+(\d+)x(\d+)\S*\s.*?(\d+\.\d+)\*", out, re.M)
    check(screen and mode, "xrandr shows the current mode:\n" + out)
    return (int(screen.group(1)), int(screen.group(2))), (int(mode.group(1)), int(mode.group(2)),
                                                          float(mode.group(3)))


def wait_mode(size, timeout=h.TIMEOUT):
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


# ---- the reader and its windows ----

def start(name):
    """One run of the reader on a fixture book, in a home of the book's own."""
    return h.Reader(h.fixture(name), h.new_home("home-" + name))


def geometry(window):
    return h.outer_geometry(window)


def client_size(window):
    return h.client_size(window)


viewable = h.viewable


def centred(window, width, height):
    g = geometry(window)
    return g is not None and g[:2] == ((width - g[2]) // 2, (height - g[3]) // 2)


def is_splash(window):
    return client_size(window) == (SPLASH_W, SPLASH_H)


def shown_windows():
    return [w for w in h.clients() if viewable(w)]


def wait_window(what, match, timeout=h.TIMEOUT):
    return wait_for(what, lambda: next((w for w in shown_windows() if match(w)), None), timeout)


def main_window():
    """The reader's main window: the one of the book's settings' size or larger."""
    return wait_window("the main window", lambda w: client_size(w)[0] >= 600)


def screenshot(name):
    return h.Shot(name)


near = h.near


def close_request(window):
    h.close_window(window)


def click(window, x, y):
    run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1")


# ---- the display mode (dummy Xorg) ----

def case_mode_switch():
    """The book's 800 x 600 at its fastest rate while it runs; the desktop's
    mode after it closes. The maximized window covers the new screen."""
    check(xrandr_mode()[0] == (1280, 1024), "the desktop starts at 1280x1024")
    reader = start("fullscreen-maximized")
    window = main_window()
    _, (w, h, rate) = wait_mode((800, 600))
    check((w, h) == (800, 600) and rate > 74.5, "the output shows 800x600 at 75 Hz, not %dx%d at %.2f" %
          (w, h, rate))
    wait_for("the window on the new screen", lambda: geometry(window) == (0, 0, 800, 600))
    reader.wait_trace("document-complete")
    wait_for("the page over the whole screen",
             lambda: (lambda shot: near(shot(400, 300), PAGE_COLOUR) and near(shot(790, 590), PAGE_COLOUR))(
                 screenshot("mode-switch")), 10, 0.2)
    check(len(guards()) == 1, "one guard waits while the mode is switched")
    close_request(window)
    check(reader.wait_exit() == 0, "the reader ends normally")
    check(xrandr_mode()[0] == (1280, 1024) and xrandr_mode()[1][:2] == (1280, 1024),
          "the desktop's mode is back at once: %s" % (xrandr_mode(),))
    wait_for("the guard to leave", lambda: not guards())


def case_mode_signals():
    """However the reader ends, the desktop's mode comes back."""
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGKILL):
        reader = start("fullscreen-1024")
        main_window()
        wait_mode((1024, 768))
        reader.process.send_signal(sig)
        reader.wait_exit()
        try:
            wait_mode((1280, 1024))
        except Failure as e:
            raise Failure("after %s: %s" % (signal.Signals(sig).name, e))
        check(xrandr_mode()[1][:2] == (1280, 1024), "the output's own mode is back after %s" %
              signal.Signals(sig).name)
        wait_for("the guard to leave", lambda: not guards())


def case_mode_geometry():
    """A classic window is centred on the screen as it was before the switch;
    a skinned one on the screen it is shown on, after the switch."""
    reader = start("fullscreen-700")
    window = main_window()
    wait_mode((800, 600))
    wait_for("the classic window centred on the desktop's screen", lambda: centred(window, 1280, 1024))
    left, top, w, h = geometry(window)
    check(w == 700 and left + w - 800 == 190, "the window's right 190 pixels lie off the screen: %s" %
          ((left, top, w, h),))
    screenshot("mode-geometry-classic")
    close_request(window)
    reader.wait_exit()
    wait_mode((1280, 1024))

    reader = start("fullscreen-skin")
    window = wait_window("the skinned window", lambda w: True)
    wait_mode((800, 600))
    wait_for("the skinned window centred on the new screen", lambda: centred(window, 800, 600))
    screenshot("mode-geometry-skin")
    reader.process.terminate()
    reader.wait_exit()
    wait_mode((1280, 1024))


def case_mode_missing():
    """No mode of the book's size: no message and no switch."""
    reader = start("fullscreen-no-mode")
    main_window()
    # A switch, its guard and its message all come before the first page.
    reader.wait_trace("document-complete")
    check(xrandr_mode()[0] == (1280, 1024), "the display keeps its mode")
    check(len(shown_windows()) == 1, "no message box beside the main window")
    check(not guards(), "no guard without a switch")
    check(any("folioquay-WARNING" in l and "the display offers no mode of 777x555; it keeps its own" in l
              for l in reader.stderr_lines()), "the log says the display has no such mode")
    reader.process.terminate()
    reader.wait_exit()


# ---- the failure path (Xvfb) ----

def case_blod():
    """A display that cannot switch: the message box "blod", then the book in
    a normal window, the display as it was."""
    before = run("xrandr", check_status=False)
    reader = start("fullscreen-maximized")
    box = wait_window("the message box", lambda w: True)
    check(client_size(box)[0] < 600, "the message box comes first, before the main window")
    screenshot("blod-" + h.ARGS.server)
    h.activate(box)
    closed = time.monotonic()
    run("xdotool", "key", "Return")
    window = main_window()
    check(reader.trace_times("port")[0] > closed, "the book waits for the message box to be closed")
    wait_for("the book in a normal window at (0, 0)", lambda: geometry(window) == (0, 0, 800, 600))
    reader.wait_trace("document-complete")
    check(run("xrandr", check_status=False) == before, "the display keeps its mode")
    check(not guards(), "no guard without a switch")
    check(any("folioquay-WARNING" in l and "the display mode cannot be switched to 800x600 here" in l
              for l in reader.stderr_lines()), "the log says what \"blod\" means")
    close_request(window)
    check(reader.wait_exit() == 0, "the reader ends normally")


# ---- the splash screen (Xvfb) ----

def splash_position():
    return ((1024 - SPLASH_W) // 2, (768 - SPLASH_H) // 2)


def logged(events):
    """The window log's events, (kind, window, rest...) in the server's order."""
    return [(e[0], int(e[1], 16)) + tuple(e[2:]) for e in list(events)]


def splash_made(events):
    """The splash window, once the log saw it made."""
    return next((e[1] for e in logged(events) if e[0] == "create" and e[2:] == (str(SPLASH_W), str(SPLASH_H))), None)


def case_splash_start():
    """Mode 0: the picture is on screen before the main window is even made,
    and gone once the main window is shown; the opening message follows."""
    log = subprocess.Popen([h.ARGS.window_log], stdout=subprocess.PIPE, text=True)
    try:
        check(log.stdout.readline().strip() == "ready", "the window log runs")
        events = []
        threading.Thread(target=lambda: events.extend(l.split() for l in log.stdout), daemon=True).start()
        reader = start("splash-0")
        window = main_window()
        reader.wait_trace("opening-message")
        # (kind, window, rest...) in the server's order.
        wait_for("the splash window's end in the log", lambda: (lambda order, splash: splash and any(
            e[0] in ("unmap", "destroy") and e[1] == splash for e in order))(logged(events), splash_made(events)))
    finally:
        log.terminate()
        log.wait()
    check(not any(is_splash(w) for w in shown_windows()), "the splash screen is gone")
    order = logged(events)

    def first(kinds, windows):
        return next((i for i, e in enumerate(order) if e[0] in kinds and e[1] in windows), None)

    splash = splash_made(events)
    check(splash, "the splash window was made: %s" % order)
    # Its frame, from the window manager, stands for it on screen.
    shown_as = {splash} | {int(e[2], 16) for e in order if e[0] == "reparent" and e[1] == splash}
    painted = first({"paint"}, shown_as)
    made = first({"create"}, {window})
    gone = first({"unmap", "destroy"}, shown_as)
    check(painted is not None and made is not None and painted < made,
          "the picture is drawn before the main window is made: %s" % order)
    check(gone is not None and gone > made, "the splash screen goes after the main window came: %s" % order)
    reader.process.terminate()
    reader.wait_exit()
    check(len(reader.traces("opening-message")) == 1, "one opening message: %s" % reader.traces("opening-message"))


def case_splash_click():
    """Mode 1: the picture stays over the book until it is clicked; close
    requests are refused; the opening message comes only after the click."""
    reader = start("splash-1")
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
    h.quiet(1.0, "a close request that were obeyed would close it in a moment")
    check(viewable(splash), "a close request does not close it")
    check(not reader.traces("opening-message"), "no opening message before the click")
    clicked = time.monotonic()
    click(splash, 50, 50)
    wait_for("the splash screen to go", lambda: splash not in shown_windows())
    reader.wait_trace("opening-message")
    check(reader.trace_times("opening-message")[0] >= clicked, "the opening message comes after the click")
    check(viewable(window), "the book stays")
    reader.process.terminate()
    reader.wait_exit()
    check(len(reader.traces("opening-message")) == 1, "one opening message: %s" % reader.traces("opening-message"))


def case_splash_timer():
    """Mode 2 with 2 seconds: clicks and close requests do nothing before the
    time is up; then it closes and the opening message follows."""
    reader = start("splash-2")
    splash = wait_window("the splash screen", is_splash)
    appeared = time.monotonic()
    click(splash, 50, 50)
    close_request(splash)
    h.quiet(0.8, "the splash screen's own time is the subject")
    check(viewable(splash), "neither a click nor a close request closes it before its time")
    check(not reader.traces("opening-message"), "no opening message before the time is up")
    wait_for("the splash screen to go", lambda: splash not in shown_windows())
    took = time.monotonic() - appeared
    check(1.5 <= took <= 3.5, "it closes about 2 s after it appeared, not after %.1f s" % took)
    reader.wait_trace("opening-message")
    reader.process.terminate()
    reader.wait_exit()


def case_splash_odd():
    """Mode 2 with no time closes as soon as the loop runs (instead of never);
    an unknown mode is closed neither by start-up nor by a click, and a close
    request to it is not refused."""
    reader = start("splash-2-zero")
    main_window()
    reader.wait_trace("opening-message")
    check(not any(is_splash(w) for w in shown_windows()), "the splash screen with no time is gone")
    reader.process.terminate()
    reader.wait_exit()

    reader = start("splash-7")
    splash = wait_window("the splash screen", is_splash)
    main_window()
    reader.wait_trace("document-complete")
    click(splash, 50, 50)
    h.quiet(0.8, "a click that were obeyed would close it in a moment")
    check(viewable(splash), "a click does not close it")
    close_request(splash)
    wait_for("the splash screen to go on a close request", lambda: splash not in shown_windows())
    h.quiet(0.5, "an opening message would follow in a moment")
    check(not reader.traces("opening-message"), "no opening message: the splash screen never closed")
    reader.process.terminate()
    reader.wait_exit()

    # A picture larger than the screen keeps its size and its centre.
    reader = start("splash-large")
    splash = wait_window("the large splash screen", lambda w: client_size(w) == (1400, 900))
    wait_for("the large splash screen centred past the edges",
             lambda: geometry(splash) == ((1024 - 1400) // 2, (768 - 900) // 2, 1400, 900))
    shot = screenshot("splash-large")
    check(near(shot(511, 384), SPLASH_LEFT) and near(shot(512, 384), SPLASH_RIGHT),
          "the picture's middle is the screen's middle")
    reader.process.terminate()
    reader.wait_exit()


def server_argument(parser):
    parser.add_argument("--window-log", required=True)
    parser.add_argument("--server", required=True, choices=["dummy", "xvfb", "xvfb-norandr"])


if __name__ == "__main__":
    sys.exit(h.run_cases(h.cases_of(globals()), "display", server_argument,
                         tools=("xrandr", "xdotool", "xwininfo", "xprop", "wmctrl", "import", "convert")))
