#!/usr/bin/python3
"""Stopping a render in the real application, while a slideshow's pictures are prepared and while the
video is encoded: Cancel goes back to the ready view with the shots and settings kept, the encoder gone,
no render folder and no partial file; closing the window ends the application with 0, kills the
encoder and removes the thumbnails folder, the render folder and the partial file."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import os

from e2e_support import (Session, alive, encoding, load_long_render, load_long_slideshow, preparing_pictures,
                         processes_mentioning, wait_until)
from windowlib import check, parse_build_dir, run_tests

BUILD = parse_build_dir()


# (stage, the shots that make the render long, the page and process state that shows the stage)
STAGES = [
    ("while pictures are prepared", load_long_slideshow, preparing_pictures),
    ("while the video is encoded", load_long_render, encoding),
]


def start_long_render(s, stage, reached):
    """Make video; waits for the stage."""
    s.click("render")
    s.wait_view("rendering")
    wait_until(lambda: reached(s), "the render " + stage)


def test_cancel_mid_render():
    for n, (stage, load, reached) in enumerate(STAGES):
        with Session(BUILD, "cancel%d" % n) as s:
            try:
                output = load(s)
                before = (s.shots(), s.output_box(), s.js("return document.getElementById('size-dd').textContent"))
                start_long_render(s, stage, reached)
                s.screenshot("rendering")
                s.click("cancel")
                s.wait_view("ready")
                s.screenshot("cancelled")
                s.assert_nothing_left(output)
                after = (s.shots(), s.output_box(), s.js("return document.getElementById('size-dd').textContent"))
                check(after == before, "the settings changed: %r -> %r" % (before, after))
            except Exception as e:
                raise AssertionError("%s: %s" % (stage, e))


def test_close_mid_render():
    for n, (stage, load, reached) in enumerate(STAGES):
        with Session(BUILD, "close%d" % n) as s:
            try:
                output = load(s)
                thumbs = s.thumbnails_folder()
                check(os.path.isdir(thumbs), "no thumbnails folder")
                start_long_render(s, stage, reached)
                encoders = s.encoder_children()
                check(s.close_window() == 0, "exit code after closing")
                wait_until(lambda: not any(alive(p) for p in encoders), "the encoder to be killed", timeout=30)
                wait_until(lambda: not processes_mentioning(s.root), "every encoder of the render to end",
                           timeout=30)
                check(not os.path.exists(thumbs), "the thumbnails folder is still there")
                # Neither the render folder nor a half-written video outlives the application.
                check(s.temp_entries() == [], "left in the temporary folder: %r" % s.temp_entries())
                folder = os.path.dirname(output)
                partial = sorted(n for n in os.listdir(folder) if n.endswith(".partial"))
                check(partial == [], "partial files: %r" % partial)
                check(not os.path.exists(output), "%s exists" % output)
            except Exception as e:
                raise AssertionError("%s: %s" % (stage, e))


run_tests([
    ("cancel mid-render", test_cancel_mid_render),
    ("closing the window mid-render", test_close_mid_render),
])
