#!/usr/bin/python3
"""A cancel storm in the real application: Make video and Cancel fifty times, cancelling at different
moments (in the same instant as the start, once the final stage is announced, once the encoder runs).
Every time the page comes back to the ready view with its shots, and no encoder, render folder or
partial file is left; afterwards a render still runs to the end."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

from e2e_support import Session, load_long_render, probe, shows_path, video_frames, wait_until
from windowlib import check, parse_build_dir, run_tests

BUILD = parse_build_dir()
ROUNDS = 50


def cancel_at_once(s):
    # Both clicks in one script: the cancel reaches the native side right behind the start.
    s.js("document.getElementById('render').click(); document.getElementById('cancel').click(); return 1")


def cancel_at_stage(s):
    s.click("render")
    wait_until(lambda: s.text("progress-text") != "Starting…", "the render's first stage")
    s.click("cancel")


def cancel_while_encoding(s):
    s.click("render")
    wait_until(s.encoder_children, "the encoder to start")
    s.click("cancel")


MOMENTS = [("at once", cancel_at_once), ("at the stage", cancel_at_stage), ("while encoding", cancel_while_encoding)]


def test_cancel_storm():
    with Session(BUILD, "storm") as s:
        output = load_long_render(s)
        rows = s.shots()
        for n in range(ROUNDS):
            name, cancel = MOMENTS[n % len(MOMENTS)]
            try:
                cancel(s)
                s.wait_view("ready")
                check(s.shots() == rows, "rows now %r" % s.shots())
                check(shows_path(s.output_box(), output), "output now %r" % s.output_box())
                s.assert_nothing_left(output)
            except Exception as e:
                raise AssertionError("round %d (cancel %s): %s" % (n + 1, name, e))
        s.screenshot("after")

        # The application still renders: back to the clip's own size, a complete video.
        s.choose("size", "Same as the first shot")
        s.click("render")
        check(s.wait_view("done", "failed") == "done", "the render failed: %s" % s.visible_text())
        check(video_frames(probe(output)) == 120 * 24, "frame count")
        s.assert_nothing_left(output, finished=True)


run_tests([("start and cancel %d times" % ROUNDS, test_cancel_storm)])
