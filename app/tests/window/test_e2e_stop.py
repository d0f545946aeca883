#!/usr/bin/python3
"""Stopping a render in the real application: Cancel mid-encode goes back to the ready view with the
shots kept, the encoder gone and no partial file; closing the window mid-encode ends the application
with 0, kills the encoder and removes the thumbnails folder."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import os

from e2e_support import Session, alive, encoding, load_long_render, processes_mentioning, wait_until
from windowlib import check, parse_build_dir, run_tests

BUILD = parse_build_dir()


def start_long_render(s):
    """Make video on the long shot; the encoder's process id once it is encoding."""
    s.click("render")
    s.wait_view("rendering")
    wait_until(lambda: encoding(s), "a progress report")
    encoders = s.encoder_children()
    check(len(encoders) == 1, "encoders running: %r" % encoders)
    return encoders[0]


def test_cancel_mid_render():
    with Session(BUILD, "cancel") as s:
        output = load_long_render(s)
        before = (s.shots(), s.output_box(), s.js("return document.getElementById('size-dd').textContent"))
        encoder = start_long_render(s)
        s.screenshot("rendering")
        s.click("cancel")
        s.wait_view("ready")
        s.screenshot("cancelled")
        check(not alive(encoder), "the encoder %d still runs" % encoder)
        s.assert_nothing_left(output)
        after = (s.shots(), s.output_box(), s.js("return document.getElementById('size-dd').textContent"))
        check(after == before, "the settings changed: %r -> %r" % (before, after))


def test_close_mid_render():
    with Session(BUILD, "close") as s:
        load_long_render(s)
        thumbs = s.thumbnails_folder()
        check(os.path.isdir(thumbs), "no thumbnails folder")
        encoder = start_long_render(s)
        check(s.close_window() == 0, "exit code after closing")
        wait_until(lambda: not alive(encoder), "the encoder to be killed", timeout=30)
        wait_until(lambda: not processes_mentioning(s.root), "every process of the render to end", timeout=30)
        check(not os.path.exists(thumbs), "the thumbnails folder is still there")


run_tests([
    ("cancel mid-render", test_cancel_mid_render),
    ("closing the window mid-render", test_close_mid_render),
])
