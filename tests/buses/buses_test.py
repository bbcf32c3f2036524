#!/usr/bin/python3
"""The reader on the session's buses as they come, on the display the
harness made.

    buses_test.py --reader PATH --fixtures GUI-FIXTURE-MAKER CASE

A bus that the session advertises but that is gone (its socket removed, as
when the runtime folder it lived in was cleaned while the display still
names it) must not stop the reader: the web engine's sandbox would end the
whole program when its proxy for that bus cannot reach it. The reader shows
its book without the bus, and says so once.
"""

import os
import re
import signal
import socket
import subprocess
import sys

import harness as h
from harness import check, run, wait_for


def removed_socket(folder):
    """The address of a unix socket that was listening once and is gone,
    with the folder it lived in."""
    os.makedirs(folder)
    path = os.path.join(folder, "bus_0")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    listener.close()
    os.unlink(path)
    os.rmdir(folder)
    return "unix:path=%s,guid=0123456789abcdef0123456789abcdef" % path


def shows_book(home, env, accessibility=False):
    """The reader shows its first page, ends when its window closes, and
    what it said on standard error."""
    reader = h.Reader(h.fixture("classic"), home, accessibility=accessibility, env=env)
    try:
        reader.wait_trace("document-complete top")
        window = h.wait_window("Fixture Book", reader.process.pid)
        lines = reader.stderr_lines()
        pages = h.page_processes(reader)
        environ = {}
        if pages:
            try:
                with open("/proc/%d/environ" % pages[0], "rb") as f:
                    environ = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
            except OSError:
                pass
        h.close_window(window)
        status = reader.wait_exit()
        check(status == 0, "exit status %s" % status)
    finally:
        reader.kill()
    return lines, environ


def warned(lines, what):
    return [l for l in lines if what in l and "cannot be reached" in l]


def case_stale_display():
    """The display names an accessibility bus whose socket is gone, and there
    is no session bus."""
    address = removed_socket(os.path.join(h.WORK, "gone", "at-spi"))
    run("xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", address)
    try:
        lines, _ = shows_book(h.new_home("stale-display"), {"DBUS_SESSION_BUS_ADDRESS": None}, accessibility=True)
    finally:
        run("xprop", "-root", "-remove", "AT_SPI_BUS")
    check(len(warned(lines, "accessibility bus at " + address)) == 1,
          "one warning on the accessibility bus: %s" % lines)


def case_stale_session():
    """A session bus of the case's own, whose accessibility bus (started by
    the bus, advertised on the display and by the bus) lost its socket with
    its folder. Before, every start ended at the sandbox's proxy for it."""
    runtime = os.path.join(h.WORK, "session-runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=h.WORK)
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    try:
        bus = daemon.stdout.readline().strip()
        check(bus.startswith("unix:"), "the session bus started: %r" % bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus
        answer = run("dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                     "org.a11y.Bus.GetAddress", env=env)
        m = re.search(r"unix:path=([^,\s]+)", answer)
        check(m and m.group(1).startswith(runtime), "the accessibility bus in the case's folder: %r" % answer)
        check(run("xprop", "-root", "AT_SPI_BUS").find(m.group(1)) >= 0, "the display names the bus")
        at_spi = os.path.dirname(m.group(1))
        for name in os.listdir(at_spi):
            os.unlink(os.path.join(at_spi, name))
        os.rmdir(at_spi)
        lines, _ = shows_book(h.new_home("stale-session"), {"DBUS_SESSION_BUS_ADDRESS": bus}, accessibility=True)
        check(warned(lines, "accessibility bus at"), "a warning on the accessibility bus: %s" % lines)
        check(not [l for l in lines if "dbus-proxy" in l or "bwrap:" in l], "the proxy's failure: %s" % lines)
    finally:
        daemon.send_signal(signal.SIGTERM)
        daemon.wait(10)
        run("xprop", "-root", "-remove", "AT_SPI_BUS", check_status=False)


def case_no_buses():
    """No session bus, no runtime folder of the session's: the reader makes
    its own below the cache folder, its page processes take it for theirs,
    and it goes when the reader ends. A session bus address whose socket is
    gone is as good as none."""
    for name, bus in (("none", None), ("gone", "unix:path=%s" % os.path.join(h.WORK, "no-such-bus"))):
        home = h.new_home("no-buses-" + name)
        lines, environ = shows_book(home, {"DBUS_SESSION_BUS_ADDRESS": bus, "XDG_RUNTIME_DIR": None})
        own = os.path.join(home, "cache", "Tessan", "Folioquay", "runtime").encode()
        runtime = environ.get(b"XDG_RUNTIME_DIR", b"")
        check(runtime.startswith(own + b"/run-"), "%s: the page process's runtime folder: %r" % (name, runtime))
        check(not os.path.exists(runtime), "%s: the reader's runtime folder is gone after it ended" % name)
        check(bool(warned(lines, "session bus at")) == (bus is not None), "%s: the warnings: %s" % (name, lines))


if __name__ == "__main__":
    sys.exit(h.run_cases(h.cases_of(globals()), "buses", tools=("xdotool", "xprop", "xwininfo", "wmctrl",
                                                                "dbus-daemon", "dbus-send")))
