#!/usr/bin/python3
"""Toolbar and skin tests: the real reader on fixture books, on the display
the harness made, with its window helpers.

    toolbar_gui_test.py --reader PATH --fixtures PATH --probe PATH [--shots DIR] CASE
"""

import os
import subprocess
import sys
import threading

import harness as h
from harness import check, run, wait_for

START = (0x2E, 0x8B, 0x57)  # the fixtures' first page
BUTTON_FACE = (0xD4, 0xD0, 0xC8)
# Adwaita's window background, light and dark: the band's colour when the
# book keeps the default button face.
THEME_LIGHT = (0xF6, 0xF5, 0xF4)
THEME_DARK = (0x35, 0x35, 0x35)
DESKTOP = (0x20, 0x30, 0x40)  # the probe's desktop window


def window_titled(prefix, pid):
    """The reader's window whose caption starts with prefix: the caption gains
    the page's title once the page is loaded."""
    return h.wait_window_titled(prefix, pid)


class Desktop:
    """A desktop window under everything, which reports the presses it gets."""

    def __init__(self):
        self.process = subprocess.Popen([h.ARGS.probe, "desktop"], stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._collect, daemon=True).start()
        wait_for("the desktop window", lambda: self._has("ready"))

    def _collect(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.strip())

    def _has(self, prefix):
        with self.lock:
            return any(l.startswith(prefix) for l in self.lines)

    def presses(self):
        with self.lock:
            return [tuple(int(v) for v in l.split()[1:]) for l in self.lines if l.startswith("press")]

    def close(self):
        self.process.kill()
        self.process.wait()


def shape(window):
    out = run(h.ARGS.probe, "shape", str(window))
    return [tuple(int(v) for v in line.split()) for line in out.splitlines()]


def banded(width, height, inside):
    """The region of the pixels for which inside(x, y) holds, as the X server
    keeps it: each band of equal rows, its runs left to right, as
    (x, y, width, height)."""
    rows = []
    for y in range(height):
        runs, x = [], 0
        while x < width:
            if inside(x, y):
                start = x
                while x < width and inside(x, y):
                    x += 1
                runs.append((start, x))
            else:
                x += 1
        rows.append(runs)
    rects, y = [], 0
    while y < height:
        end = y + 1
        while end < height and rows[end] == rows[y]:
            end += 1
        rects += [(a, y, b - a, end - y) for a, b in rows[y]]
        y = end
    return rects


# ---- the classic toolbar ----

class Edge:
    """What a fixture's toolbar looks like: its edge, size across it, button
    size, where the first button starts and the band's colour."""

    def __init__(self, name, title, dock, across, button, first, colour, buttons):
        self.name, self.title, self.dock, self.across = name, title, dock, across
        self.button, self.first, self.colour, self.buttons = button, first, colour, buttons

    def band(self, client):
        """The band's rectangle in screen coordinates."""
        x, y, w, h = client
        return {"top": (x, y, w, self.across), "bottom": (x, y + h - self.across, w, self.across),
                "left": (x, y, self.across, h), "right": (x + w - self.across, y, self.across, h)}[self.dock]

    def page(self, client):
        x, y, w, h = client
        a = self.across
        return {"top": (x, y + a, w, h - a), "bottom": (x, y, w, h - a),
                "left": (x + a, y, w - a, h), "right": (x, y, w - a, h)}[self.dock]

    def button_centre(self, client, index):
        bx, by, _, _ = self.band(client)
        w, h = self.button
        fx, fy = self.first
        if self.dock in ("top", "bottom"):
            return bx + fx + index * w + w // 2, by + fy + h // 2
        return bx + fx + w // 2, by + fy + index * h + h // 2


EDGES = [
    # Raised at the top, 30 x 30: buttons 31 x 30, band 38 high, indent 4, border 1.
    Edge("top", "Top Toolbar", "top", 38, (31, 30), (5, 1), THEME_LIGHT,
         ["Back", "Forward", "Stop", "Refresh", "Home", "Find", "Print", "About", "Close"]),
    # Flat at the left: band 40 wide, indent 1, border 2, one button a row.
    Edge("left", "Left Toolbar", "left", 40, (31, 30), (3, 2), (0xC0, 0xD0, 0xE0),
         ["Back", "Forward", "Home", "Close"]),
    # Raised at the right, Print left out as the context menu is banned.
    Edge("right", "Right Toolbar", "right", 38, (29, 28), (5, 1), THEME_LIGHT,
         ["Home", "Back", "Forward", "Close"]),
    # Flat at the bottom, the author's bitmap on Forward, code 7 left out.
    Edge("bottom", "Bottom Toolbar", "bottom", 34, (33, 26), (3, 2), (0xFF, 0xFF, 0xFF),
         ["Back", "Forward", "Close"]),
]


def inside(rect, dx, dy):
    x, y, w, h = rect
    return (x + dx if dx >= 0 else x + w + dx), (y + dy if dy >= 0 else y + h + dy)


def case_toolbar_edges():
    """Each edge: the band's place, size and colour, the page beside it, the
    buttons in stored order running their commands, Close last."""
    for edge in EDGES:
        reader = h.Reader(h.fixture(edge.name), h.new_home(edge.name))
        try:
            window = window_titled(edge.title, reader.process.pid)
            port = reader.port()
            reader.wait_trace("document-complete top http://127.0.0.1:%d/index.html" % port)
            client = h.settled_client_geometry(window)
            band, page = edge.band(client), edge.page(client)
            run("xdotool", "mousemove", "1020", "760")
            h.wait_colour(window, START, at=inside(page, page[2] // 2, page[3] // 2))
            shot = h.screenshot("toolbar-" + edge.name)
            # The band runs the whole edge; the page begins right after it.
            far = inside(band, -2, -2)
            check(h.pixel(*far, shot=shot) == edge.colour,
                  "%s: band colour %s at %s" % (edge.name, h.pixel(*far, shot=shot), far))
            for at in (inside(page, 1, 1), inside(page, -2, -2)):
                check(h.pixel(*at, shot=shot) == START, "%s: the page at %s is %s" % (edge.name, at,
                                                                                        h.pixel(*at, shot=shot)))
            outside = {"top": inside(page, 3, -1 - page[3]), "bottom": inside(page, 3, page[3]),
                       "left": inside(page, -1 - page[2], 3), "right": inside(page, page[2], 3)}[edge.dock]
            check(h.pixel(*outside, shot=shot) != START, "%s: the band is %d pixels across" % (edge.name,
                                                                                              edge.across))
            # A picture on every button, from the stored order.
            for i, name in enumerate(edge.buttons):
                cx, cy = edge.button_centre(client, i)
                colours = {h.pixel(cx + dx, cy + dy, shot=shot) for dx in range(-7, 8) for dy in range(-7, 8)}
                check(len(colours) > 2, "%s: button %s shows a picture" % (edge.name, name))

            def press(name):
                h.click(*edge.button_centre(client, edge.buttons.index(name)))

            h.click(*inside(page, page[2] // 2, page[3] // 2))
            reader.wait_trace("document-complete top http://127.0.0.1:%d/second.html" % port)
            press("Back")
            reader.wait_trace("document-complete top http://127.0.0.1:%d/index.html" % port, 2)
            press("Forward")
            reader.wait_trace("document-complete top http://127.0.0.1:%d/second.html" % port, 2)
            if "Home" in edge.buttons:
                press("Home")
                reader.wait_trace("document-complete top http://127.0.0.1:%d/index.html" % port, 3)
            press("Close")
            check(reader.wait_exit() == 0, "%s: Close ends the book" % edge.name)
        finally:
            reader.kill()


def case_toolbar_bitmap():
    """The author's bitmap stands on its button, shrunk to 24 x 24, its
    magenta cut out; grey while there is no page to go forward to."""
    edge = EDGES[3]
    reader = h.Reader(h.fixture(edge.name), h.new_home("bitmap"))
    try:
        window = window_titled(edge.title, reader.process.pid)
        client = h.settled_client_geometry(window)
        run("xdotool", "mousemove", "1020", "760")
        h.wait_colour(window, START, at=inside(edge.page(client), 20, 20))
        cx, cy = edge.button_centre(client, 1)
        # Forward is off on the first page: the diamond is grey.
        shot = h.screenshot()
        r, g, b = h.pixel(cx, cy - 4, shot=shot)
        check(r == g == b and r > 0x80, "the greyed diamond: %s" % ((r, g, b),))
        # Once there is a page to go forward to, the diamond has its colours.
        port = reader.port()
        page = edge.page(client)
        h.click(*inside(page, page[2] // 2, page[3] // 2))
        reader.wait_trace("document-complete top http://127.0.0.1:%d/second.html" % port)
        h.click(*edge.button_centre(client, 0))
        reader.wait_trace("history - forward")
        run("xdotool", "mousemove", "1020", "760")
        h.wait_colour(window, START, at=inside(edge.page(client), 20, 20))
        shot = h.screenshot()
        # The picture is centred in the 33 x 26 button: 24 x 24 from (cx - 12, cy - 12).
        check(h.pixel(cx, cy - 4, shot=shot) == (0x5C, 0x8E, 0xE6), "the diamond's upper half: %s" %
              (h.pixel(cx, cy - 4, shot=shot),))
        check(h.pixel(cx, cy + 4, shot=shot) == (0x34, 0x66, 0xC8), "the diamond's lower half")
        for corner in ((cx - 11, cy - 11), (cx + 11, cy + 11)):
            check(h.pixel(*corner, shot=shot) == edge.colour, "the magenta is cut: %s" %
                  (h.pixel(*corner, shot=shot),))
        h.close_window(window)
        reader.wait_exit()
    finally:
        reader.kill()


def case_toolbar_empty_and_hidden():
    """A toolbar without buttons is a band of its colour; a hidden one leaves
    the whole window to the page."""
    reader = h.Reader(h.fixture("empty"), h.new_home("empty"))
    try:
        window = window_titled("Empty Toolbar", reader.process.pid)
        x, y, w, hgt = h.settled_client_geometry(window)
        h.wait_colour(window, START, at=(x + w // 2, y + 38 + 5))
        shot = h.screenshot("toolbar-empty")
        for at in ((x + 1, y + 1), (x + w - 2, y + 37), (x + w // 2, y + 20)):
            check(h.pixel(*at, shot=shot) == (0xFF, 0, 0), "red band at %s: %s" % (at, h.pixel(*at, shot=shot)))
        check(h.pixel(x + 2, y + 38, shot=shot) == START, "38 pixels high")
        h.close_window(window)
        reader.wait_exit()
    finally:
        reader.kill()

    reader = h.Reader(h.fixture("hidden"), h.new_home("hidden"))
    try:
        window = window_titled("Hidden Toolbar", reader.process.pid)
        x, y, w, hgt = h.settled_client_geometry(window)
        h.wait_colour(window, START, at=(x + 2, y + 2))
        h.close_window(window)
        reader.wait_exit()
    finally:
        reader.kill()


def icon_theme(root):
    """A desktop icon theme of the test's own, first in XDG_DATA_DIRS: its
    Home icon is a plain square, so that the reader's drawing of it shows;
    every other icon comes from Adwaita."""
    folder = os.path.join(root, "icons", "FolioquayTest")
    os.makedirs(os.path.join(folder, "scalable", "actions"), exist_ok=True)
    with open(os.path.join(folder, "index.theme"), "w") as f:
        f.write("[Icon Theme]\nName=FolioquayTest\nInherits=Adwaita\nDirectories=scalable/actions\n\n"
                "[scalable/actions]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n")
    with open(os.path.join(folder, "scalable", "actions", "go-home-symbolic.svg"), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">'
                '<rect x="0" y="0" width="16" height="16" fill="#bebebe"/></svg>')
    return {"XDG_DATA_DIRS": root + ":" + os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share")}


def luma(colour):
    return sum(colour)


def case_toolbar_theme():
    """The default toolbar under the light and the dark theme: the band is the
    theme's background, the buttons' icons come from the desktop's icon
    theme in its text colour, a hovered button is never darker than the band
    in light or lighter in dark."""
    edge = EDGES[0]
    for theme, band_colour in (("Adwaita", THEME_LIGHT), ("Adwaita:dark", THEME_DARK)):
        home = h.new_home("theme-" + theme.replace(":", "-"))
        env = dict(icon_theme(os.path.join(home, "share")), GTK_THEME=theme)
        settings = os.path.join(home, "config", "gtk-3.0")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-icon-theme-name=FolioquayTest\ngtk-enable-animations=false\n")
        reader = h.Reader(h.fixture(edge.name), home, env=env)
        try:
            window = window_titled(edge.title, reader.process.pid)
            client = h.settled_client_geometry(window)
            band, page = edge.band(client), edge.page(client)
            run("xdotool", "mousemove", "1020", "760")
            h.wait_colour(window, START, at=inside(page, page[2] // 2, page[3] // 2))
            shot = h.screenshot("toolbar-theme-" + theme)
            far = inside(band, -2, -2)
            check(h.near(shot(*far), band_colour, 3), "%s: band %s, the theme's %s" % (theme, shot(*far),
                                                                                       band_colour))
            # Home is the test theme's square, drawn in the theme's text
            # colour: dark on light, light on dark.
            hx, hy = edge.button_centre(client, edge.buttons.index("Home"))
            square = {shot(hx + dx, hy + dy) for dx in range(-4, 5, 2) for dy in range(-4, 5, 2)}
            check(len(square) == 1, "%s: Home shows the theme's square: %s" % (theme, square))
            ink = square.pop()
            if band_colour == THEME_LIGHT:
                check(luma(ink) + 300 < luma(band_colour), "%s: the square is dark: %s" % (theme, ink))
            else:
                check(luma(ink) > luma(band_colour) + 300, "%s: the square is light: %s" % (theme, ink))
            # About keeps Adwaita's own icon, in the same ink.
            ax, ay = edge.button_centre(client, edge.buttons.index("About"))
            about = [shot(ax + dx, ay + dy) for dx in range(-7, 8) for dy in range(-7, 8)]
            check(ink in about and len(set(about)) > 2, "%s: About shows the theme's icon" % theme)
            # The pointer on Refresh: the button lights (light) or darkens
            # (dark) from the band, never the other way.
            rx, ry = edge.button_centre(client, edge.buttons.index("Refresh"))
            run("xdotool", "mousemove", str(rx), str(ry))
            edge_of_button = (rx - edge.button[0] // 2 + 3, ry)

            def hovered():
                c = h.Shot()(*edge_of_button)
                return c != shot(*edge_of_button) and c

            colour = wait_for("%s: Refresh drawn hovered" % theme, hovered)
            if band_colour == THEME_LIGHT:
                check(luma(colour) >= luma(band_colour) - 6, "%s: hovered %s darker than the band" % (theme, colour))
            else:
                check(luma(colour) <= luma(band_colour) + 6, "%s: hovered %s lighter than the band" % (theme, colour))
            h.screenshot("toolbar-theme-hover-" + theme)
            h.close_window(window)
            reader.wait_exit()
        finally:
            reader.kill()


# ---- the skin ----
# The geometry of the fixture's skin (ToolbarFixtures.cpp).
SKIN_W, SKIN_H = 420, 320
BROWSER = (0, 60, 240, 250)  # left, top, right, bottom


def in_body(x, y):
    if not (10 <= x < 400 and 10 <= y < 300):
        return False
    cx, cy = min(max(x, 40), 369), min(max(y, 40), 269)
    return (x - cx) ** 2 + (y - cy) ** 2 <= 900


def in_hole(x, y):
    return (x - 330) ** 2 + (y - 235) ** 2 < 28 * 28


def in_window(x, y):
    l, t, r, b = BROWSER
    if l <= x < r and t <= y < b:
        return True
    solid = in_body(x, y) and not in_hole(x, y)
    shadow = not in_body(x, y) and in_body(x - 6, y - 6)
    return solid or shadow


def start_skin(name):
    desktop = Desktop()
    reader = h.Reader(h.fixture("skin"), h.new_home(name))
    window = window_titled("Skin Book", reader.process.pid)
    return desktop, reader, window


def case_skin_window():
    """No frame, exactly the skin's size, centred; the shape is the skin's
    opaque part and shadow, with the browser's rectangle, and the desktop
    shows through the rest."""
    desktop, reader, window = start_skin("skin")
    try:
        left, top = (h.SCREEN_W - SKIN_W) // 2, (h.SCREEN_H - SKIN_H) // 2
        h.wait_geometry(window, (left, top, SKIN_W, SKIN_H))
        check(h.frame_extents(window) == (0, 0, 0, 0), "no frame")
        expected = banded(SKIN_W, SKIN_H, in_window)
        got = shape(window)
        check(got == expected, "shape of %d rectangles, expected %d; first difference: %s" % (
            len(got), len(expected), next(((g, e) for g, e in zip(got, expected) if g != e), None)))
        h.wait_colour(window, START, at=(left + 120, top + 150))
        run("xdotool", "mousemove", "1020", "760")

        def faults(shot):
            """What the screen does not show yet of the skin (a button the
            pointer has just left is drawn again)."""
            at = lambda x, y: shot(left + x, top + y)
            return [what for what, holds in (
                ("the hole shows the desktop: %s" % (at(330, 235),), at(330, 235) == DESKTOP),
                ("the corner outside the body is cut: %s" % (at(2, 2),), at(2, 2) == DESKTOP),
                ("the browser over the cut margin is shown: %s" % (at(5, 150),), at(5, 150) == START),
                ("the skin is drawn: %s" % (at(300, 150),), at(300, 150) not in (DESKTOP, BUTTON_FACE)),
                # The shadow's alpha is 1: it stays, blended over the button face.
                ("the shadow: %s" % (at(405, 200),), max(abs(a - b) for a, b in zip(at(405, 200), BUTTON_FACE)) <= 2),
                # The Home button lies partly over the hole: that part is cut away.
                ("the button over the hole", at(300, 215) != DESKTOP and at(318, 225) == DESKTOP)) if not holds]
        try:
            wait_for("the skin on screen", lambda: not faults(h.Shot()))
        except h.Failure:
            raise h.Failure("; ".join(faults(h.Shot())))
        h.screenshot("skin")
        h.close_window(window)
        reader.wait_exit()
    finally:
        reader.kill()
        desktop.close()


def case_skin_mouse():
    """Clicks through the holes reach the window beneath, the skin itself
    does not pass them on; dragging the skin moves the window; the Close
    button closes the book."""
    desktop, reader, window = start_skin("skin-mouse")
    try:
        left, top = (h.SCREEN_W - SKIN_W) // 2, (h.SCREEN_H - SKIN_H) // 2
        h.wait_geometry(window, (left, top, SKIN_W, SKIN_H))
        h.wait_colour(window, START, at=(left + 120, top + 150))
        for x, y in ((330, 235), (318, 225), (2, 2)):  # the hole, the cut part of Home, a cut corner
            h.click(left + x, top + y)
            wait_for("the press at (%d, %d) beneath" % (x, y), lambda: (left + x, top + y) in desktop.presses())
        h.click(left + 380, top + 150)  # the skin
        # Presses reach the desktop in the server's order: once one through
        # the hole after it has come, the one on the skin would have too.
        count = len(desktop.presses())
        h.click(left + 330, top + 235)
        wait_for("the press through the hole", lambda: len(desktop.presses()) > count)
        check((left + 380, top + 150) not in desktop.presses(), "the skin keeps its presses")
        check(reader.running(), "still open")

        # Drag by the skin below the browser.
        x, y = left + 200, top + 280
        run("xdotool", "mousemove", str(x), str(y), "mousedown", "1")
        # Nothing tells when the window manager has taken the drag over from
        # the press; the pointer moves on in its own time, as a hand's would.
        h.quiet(0.3, "the window manager takes the drag over")
        for step in range(1, 7):
            run("xdotool", "mousemove", str(x + 10 * step), str(y + 7 * step))
            h.quiet(0.05, "a hand's pace")
        h.quiet(0.3, "the window manager follows the last move")
        run("xdotool", "mouseup", "1")
        wait_for("the window to move", lambda: h.client_geometry(window)[:2] == (left + 60, top + 42))
        left, top = left + 60, top + 42
        check(h.client_geometry(window)[2:] == (SKIN_W, SKIN_H), "the same size after the move")

        # A press on Close that ends off the button runs nothing.
        run("xdotool", "mousemove", str(left + 376), str(top + 30), "mousedown", "1")
        run("xdotool", "mousemove", str(left + 376), str(top + 100), "mouseup", "1")
        h.quiet(0.5, "a click would close the book in a moment")
        check(reader.running(), "a press released elsewhere is no click")
        check(h.client_geometry(window)[:2] == (left, top), "nor a drag")
        h.click(left + 376, top + 30)
        check(reader.wait_exit() == 0, "Close ends the book")
    finally:
        reader.kill()
        desktop.close()


def probe_argument(parser):
    parser.add_argument("--probe", required=True)


if __name__ == "__main__":
    sys.exit(h.run_cases(h.cases_of(globals()), "toolbar", probe_argument))
