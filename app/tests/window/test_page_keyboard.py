#!/usr/bin/python3
"""The page by keyboard in the real window, with keys typed through the X test extension: a shot row
moved with Enter keeps the focus, Tab and Shift+Tab go round the report dialog and never leave it, Escape
closes it and gives the focus back, and a drop-down's item texts start at the same x. With real renders:
the focus lands on the next control when shots arrive, when a render finishes and when Cancel ends it."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import json
import math
import os

from Xlib import X, XK
from Xlib.ext import xtest

from e2e_support import WINDOW_SIZE, Media, Session, encoding, load_long_render, wait_until
from windowlib import (LOAD_TIMEOUT, STEP_TIMEOUT, App, Xvfb, check, drop_paths, parse_build_dir, run_tests,
                       temp_dir)

BUILD = parse_build_dir()
FFMPEG = os.path.join(BUILD, "ffmpeg")

# Where the focus is: "{shot name}:{part}" in the shot list, "dialog:{text}" in a dialog, else the id.
FOCUS = ("const a = document.activeElement; const row = a.closest('#shots > li');"
         " if (row) return row.querySelector('.name').textContent + ':' + a.dataset.part;"
         " if (a.closest('.modal-card')) return 'dialog:' + (a.textContent || a.className || a.type).slice(0, 24);"
         " return a.id || a.tagName;")


class Page:
    def __init__(self):
        self.xvfb = Xvfb()
        self.data, self.cleanup = temp_dir("srl-keyboard-")
        self.app = App(self.xvfb, os.path.join(BUILD, "stillreel-window-test"), self.data)
        self.window = self.xvfb.wait_for_window("Stillreel")
        self.app.wait_line("loaded", LOAD_TIMEOUT)
        self.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.xvfb.display.sync()

    def close(self):
        self.app.kill()
        self.xvfb.close()
        self.cleanup()

    def js(self, script):
        return self.app.eval(script)

    def wait(self, script, what):
        return wait_until(lambda: self.js(script), what, timeout=STEP_TIMEOUT, every=0.05)

    def focus(self):
        return self.js(FOCUS)

    def key(self, name, shift=False):
        """Presses a key and waits until the page has seen its release."""
        d = self.xvfb.display
        self.js("window.__keyups = 0; if (!window.__counting) { window.__counting = true;"
                " window.addEventListener('keyup', () => window.__keyups++, true); } return 1")
        code = d.keysym_to_keycode(XK.string_to_keysym(name))
        shift_code = d.keysym_to_keycode(XK.XK_Shift_L)
        if shift:
            xtest.fake_input(d, X.KeyPress, shift_code)
        xtest.fake_input(d, X.KeyPress, code)
        xtest.fake_input(d, X.KeyRelease, code)
        if shift:
            xtest.fake_input(d, X.KeyRelease, shift_code)
        d.sync()
        self.wait("return window.__keyups >= %d" % (2 if shift else 1), "the page to see " + name)

    def drop(self, paths):
        drop_paths(self.xvfb, self.window, paths)

    def names(self):
        return self.js("return Array.from(document.querySelectorAll('#shots > li .name'), n => n.textContent)")


def sequence(root, name):
    return Media(FFMPEG).frames(os.path.join(root, name), 6, size="64x32", name=name + "_%04d.png", source="testsrc")


def test_keyboard():
    p = Page()
    try:
        p.drop([sequence(p.data, n) for n in ("a", "b", "c")])
        p.wait("return document.querySelectorAll('#shots > li').length === 3", "three shot rows")

        # Enter on a row's ↓: the row moves and its ↓ keeps the focus; at the end its handle takes it.
        p.js("document.querySelector('#shots > li:nth-child(1) [data-part=down]').focus(); return 1")
        p.key("Return")
        check(p.names() == ["b_####.png", "a_####.png", "c_####.png"], "order %r" % p.names())
        check(p.focus() == "a_####.png:down", "focus on %r after the first move" % p.focus())
        p.key("Return")
        check(p.focus() == "a_####.png:grip", "focus on %r after the second move" % p.focus())
        p.key("Up")
        check(p.names() == ["b_####.png", "a_####.png", "c_####.png"], "order %r after ↑ on the handle" % p.names())
        check(p.focus() == "a_####.png:grip", "focus on %r after ↑ on the handle" % p.focus())

        # The report dialog: opened with Enter, the focus goes in, stays in, and comes back out.
        p.js("document.getElementById('report-bug').focus(); return 1")
        p.key("Return")
        p.wait("return document.activeElement.id === 'fb-text'", "the description to take the focus")
        for shift in (False, True):
            for i in range(30):
                p.key("Tab", shift=shift)
                at = p.focus()
                check(at.startswith("dialog:"), "%s #%d left the dialog for %r" % ("Shift+Tab" if shift else "Tab",
                                                                                     i + 1, at))
        p.key("Escape")
        check(p.js("return document.querySelectorAll('.modal').length") == 0, "Escape left the dialog open")
        check(p.focus() == "report-bug", "focus on %r after Escape" % p.focus())

        # The drop-down: the chosen item's text starts where the others' do.
        p.js("document.getElementById('fps-dd').click(); return 1")
        xs = p.js("return Array.from(document.querySelectorAll('#fps-dd-menu [role=option]'), item => {"
                  " const r = document.createRange();"
                  " r.selectNodeContents(Array.from(item.childNodes).find(n => n.nodeType === 3));"
                  " return r.getBoundingClientRect().left; })")
        check(max(xs) - min(xs) <= 1, "item texts start at %r" % xs)
    finally:
        p.close()


def take_keyboard(s):
    """Gives the session's window the keyboard."""
    s.window.set_input_focus(X.RevertToParent, X.CurrentTime)
    s.xvfb.display.sync()


def wait_focus(s, expected, what):
    seen = []

    def landed():
        seen[:] = [s.js(FOCUS)]
        return seen[0] == expected

    try:
        wait_until(landed, what, timeout=STEP_TIMEOUT, every=0.05)
    except Exception:
        raise AssertionError("%s: the focus is on %r, not %r" % (what, seen[0] if seen else None, expected))


def luminance(rgb):
    lin = [c / 255 / 12.92 if c / 255 <= 0.04045 else ((c / 255 + 0.055) / 1.055) ** 2.4 for c in rgb]
    return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]


def contrast(a, b):
    x, y = sorted((luminance(a), luminance(b)), reverse=True)
    return (x + 0.05) / (y + 0.05)


def ring_contrast(s, element_id):
    """The focus ring around the element as the screen shows it: its weakest contrast, over the four
    sides, with the gap between it and the control (0 to 2 px out) and with what lies beyond (4 to 7 px);
    the ring itself lies 2 to 4 px out. (side, ratio, colours)."""
    s.screenshot("focus-" + element_id)  # waits until the screen has caught up with the page
    x, y, w, h = s.js("const r = document.getElementById(%s).getBoundingClientRect();"
                      " return [r.x, r.y, r.width, r.height]" % json.dumps(element_id))
    data = s.screen_bytes()  # 32-bit pixels, blue first

    def pixel(px, py):
        i = (py * WINDOW_SIZE[0] + px) * 4
        return data[i + 2], data[i + 1], data[i]

    # (The window's own frame is the screen's outermost pixel; the page's margin lies inside it.)
    check(pixel(8, 8) == (0xf5, 0xf6, 0xf8), "the page isn't at the screen's corner: %r" % (pixel(8, 8),))

    mx, my = int(x + w / 2), int(y + h / 2)
    bands = {"inner": (0, 2), "ring": (2, 4), "outer": (4, 7)}
    sides = {
        "top": lambda a, b: (mx, math.ceil(y - b)),
        "bottom": lambda a, b: (mx, math.ceil(y + h + a)),
        "left": lambda a, b: (math.ceil(x - b), my),
        "right": lambda a, b: (math.ceil(x + w + a), my),
    }
    worst = None
    for side, at in sides.items():
        c = {band: pixel(*at(*span)) for band, span in bands.items()}
        ratio = min(contrast(c["ring"], c["inner"]), contrast(c["ring"], c["outer"]))
        if worst is None or ratio < worst[1]:
            worst = (side, ratio, c)
    return worst


def press_seen(s, name):
    """Presses a key in the session's window and waits until the page has seen its release."""
    s.js("window.__ups = 0; if (!window.__upsOn) { window.__upsOn = true;"
         " window.addEventListener('keyup', () => window.__ups++, true); } return 1")
    s.press(name)
    wait_until(lambda: s.js("return window.__ups >= 1"), "the page to see " + name, timeout=STEP_TIMEOUT, every=0.05)


def enter_on(s, element_id, view):
    """Return pressed on the control, by the keyboard; waits for the view it leads to."""
    s.js("document.getElementById(%s).focus(); return 1" % json.dumps(element_id))
    s.press("Return")
    s.wait_view(view)


def spoken(s):
    return s.js("return document.getElementById('live').textContent")


def test_focus_after_render():
    with Session(BUILD, "focus-done") as s:
        take_keyboard(s)
        s.drop([s.media.frames(s.path("frames"), 6, size="64x36")])
        s.wait_view("ready")
        wait_focus(s, "shot_####.png:grip", "shots dropped onto the drop zone")

        enter_on(s, "render", "done")
        wait_focus(s, "reveal", "the render finished")
        check(s.js("return document.activeElement.matches(':focus-visible')"), "Show in folder shows no focus")
        side, ratio, colours = ring_contrast(s, "reveal")
        check(ratio >= 3, "the ring around Show in folder: %.2f:1 on the %s, %r" % (ratio, side, colours))
        check(spoken(s) == "Your video is ready.", "the spoken line says %r" % spoken(s))

        # A banner: it moves off the footer box that has the focus, and its ✕ gives the focus back.
        s.js("Stillreel.showBanner('Skipped: notes.txt'); document.getElementById('advanced').focus(); return 1")
        check(s.js("return document.querySelector('.upd-banner').classList.contains('at-top')"),
              "the banner stays over the focused footer box")
        in_banner = "return document.activeElement.closest('.upd-banner') !== null"
        for _ in range(12):
            press_seen(s, "Tab")
            if s.js(in_banner):
                break
        check(s.js(in_banner), "Tab never reached the banner")
        s.press("Return")
        wait_focus(s, "auto-update", "the banner dismissed")

        enter_on(s, "again", "empty")
        wait_focus(s, "pick-folder", "Make another")


def test_focus_after_cancel():
    with Session(BUILD, "focus-cancel") as s:
        take_keyboard(s)
        load_long_render(s)
        enter_on(s, "render", "rendering")
        wait_focus(s, "cancel", "Make video")
        wait_until(lambda: encoding(s), "the render to encode")
        s.press("Return")
        s.wait_view("ready")
        wait_focus(s, "render", "the render cancelled")
        # The blue button: the ring stands clear of it, so it is measured against the page alone.
        side, ratio, colours = ring_contrast(s, "render")
        check(ratio >= 3, "the ring around Make video: %.2f:1 on the %s, %r" % (ratio, side, colours))
        check(spoken(s) == "The video was cancelled.", "the spoken line says %r" % spoken(s))


run_tests([
    ("keyboard", test_keyboard),
    ("focus after a finished render", test_focus_after_render),
    ("focus after Cancel", test_focus_after_cancel),
])
