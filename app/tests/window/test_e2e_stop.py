#!/usr/bin/python3
"""Stopping a render in the real application, while a slideshow's pictures are prepared and while the
video is encoded: Cancel goes back to the ready view with the shots and settings kept, the encoder gone,
no render folder and no partial file; closing the window ends the application with 0, kills the
encoder and removes the thumbnails folder, the render folder and the partial file. SIGTERM, SIGHUP and
the display going away end it the same way within seconds; killed outright, it takes its encoder along."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import os
import signal
import time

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


def check_nothing_left(s, output, thumbs):
    check(not os.path.exists(thumbs), "the thumbnails folder is still there")
    # Neither the render folder nor a half-written video outlives the application.
    check(s.temp_entries() == [], "left in the temporary folder: %r" % s.temp_entries())
    folder = os.path.dirname(output)
    partial = sorted(n for n in os.listdir(folder) if n.endswith(".partial"))
    check(partial == [], "partial files: %r" % partial)
    check(not os.path.exists(output), "%s exists" % output)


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
                check_nothing_left(s, output, thumbs)
            except Exception as e:
                raise AssertionError("%s: %s" % (stage, e))


# (how the application is told to end, what does it, whether it can clean up after itself)
ENDINGS = [
    ("SIGTERM", lambda s: os.kill(s.app.proc.pid, signal.SIGTERM), True),
    ("SIGHUP", lambda s: os.kill(s.app.proc.pid, signal.SIGHUP), True),
    ("the display killed", lambda s: s.xvfb.proc.kill(), True),
    ("SIGKILL", lambda s: os.kill(s.app.proc.pid, signal.SIGKILL), False),
]


def test_ended_mid_encode():
    for n, (how, end, cleans) in enumerate(ENDINGS):
        with Session(BUILD, "end%d" % n) as s:
            try:
                output = load_long_render(s)
                thumbs = s.thumbnails_folder()
                start_long_render(s, "while the video is encoded", encoding)
                encoders = s.encoder_children()
                check(encoders, "no encoder running")
                ended = time.time()
                end(s)
                code = s.app.wait_exit(timeout=5)
                left = max(0.1, ended + 5 - time.time())
                wait_until(lambda: not any(alive(p) for p in encoders) and not processes_mentioning(s.root),
                           "every encoder of the render to end", timeout=left, every=0.05)
                if cleans:
                    check(code == 0, "exit code %r" % code)
                    check_nothing_left(s, output, thumbs)
                else:
                    check(code == -signal.SIGKILL, "exit code %r" % code)
            except Exception as e:
                raise AssertionError("%s: %s" % (how, e))


run_tests([
    ("cancel mid-render", test_cancel_mid_render),
    ("closing the window mid-render", test_close_mid_render),
    ("ended mid-encode by a signal or the display's loss", test_ended_mid_encode),
])
