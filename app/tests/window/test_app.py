#!/usr/bin/python3
"""The built application as a user starts it: the window opens on the page, closes with exit code 0 and
takes the thumbnails folder with it; a context that can't be built ends the start with exit code 101."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import os
import time

from windowlib import (LOAD_TIMEOUT, App, Xvfb, check, parse_build_dir, run_tests, temp_dir)

BUILD = parse_build_dir()
FFMPEG = os.path.join(BUILD, "ffmpeg")


def page_drawn(xvfb):
    """The window's area holds more than one colour (the page has drawn, not a blank surface)."""
    levels = xvfb.grey_levels(FFMPEG, 560, 880)
    return len(set(levels)) > 8


def test_open_screenshot_close():
    xvfb = Xvfb()
    data, cleanup = temp_dir("srl-window-data-")
    # Arguments are ignored: a start with some behaves like one without.
    app = App(xvfb, os.path.join(BUILD, "stillreel"), data, args=["--unknown", "some file.png"])
    try:
        window = xvfb.wait_for_window("Stillreel")
        geo = window.get_geometry()
        check((geo.width, geo.height) == (560, 880), "window size %dx%d, expected 560x880" % (geo.width, geo.height))
        hints = window.get_wm_normal_hints()
        check((hints.min_width, hints.min_height) == (480, 700),
              "smallest size %dx%d, expected 480x700" % (hints.min_width, hints.min_height))
        check(hints.max_width in (0, None) or hints.max_width > 10000, "a largest size is set")

        deadline = time.time() + LOAD_TIMEOUT
        while not page_drawn(xvfb):
            check(time.time() < deadline, "the page never drew")
            check(app.proc.poll() is None, "the application ended: %s" % app.stderr)
            time.sleep(0.5)
        time.sleep(1)  # let late layout settle before the picture
        shot = os.path.join(BUILD, "window-screenshot.png")
        xvfb.screenshot(FFMPEG, shot, 560, 880)
        check(os.path.getsize(shot) > 0, "empty screenshot")
        print("screenshot: " + shot, flush=True)

        # A thumbnails folder as the thumbnail command leaves it; closing removes it.
        thumbs = "/tmp/stillreel-%d-thumbs" % app.proc.pid
        os.makedirs(thumbs, exist_ok=True)
        with open(os.path.join(thumbs, "thumb-1.jpg"), "wb") as f:
            f.write(b"x")

        xvfb.close_window(window)
        code = app.wait_exit()
        check(code == 0, "exit code %d after closing, stderr: %s" % (code, app.stderr))
        check(not os.path.exists(thumbs), "the thumbnails folder is still there")
    finally:
        app.kill()
        xvfb.close()
        cleanup()


def test_context_failure_exits_101():
    xvfb = Xvfb()
    data, cleanup = temp_dir("srl-window-data-")
    app = App(xvfb, os.path.join(BUILD, "stillreel-broken-context"), data)
    try:
        code = app.wait_exit()
        time.sleep(0.2)
        check(code == 101, "exit code %d, expected 101" % code)
        lines = [l for l in app.stderr if l.strip()]
        check(len(lines) == 1 and "failed to create the generated application context" in lines[0],
              "standard error: %r" % lines)
        check(not xvfb.toplevels(), "a window was shown")
    finally:
        app.kill()
        xvfb.close()
        cleanup()


def test_no_display_exits_101():
    data, cleanup = temp_dir("srl-window-data-")
    import subprocess
    env = dict(os.environ, XDG_DATA_HOME=data)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    try:
        run = subprocess.run([os.path.join(BUILD, "stillreel")], env=env, capture_output=True, timeout=120)
        check(run.returncode == 101, "exit code %d, expected 101" % run.returncode)
        check(b"error while running application" in run.stderr, "standard error: %r" % run.stderr)
    finally:
        cleanup()


run_tests([
    ("window opens on the page, closes with exit code 0", test_open_screenshot_close),
    ("a context that can't be built exits 101", test_context_failure_exits_101),
    ("a shell that can't run exits 101", test_no_display_exits_101),
])
