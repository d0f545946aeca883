#!/usr/bin/python3
"""A folder of frames dropped on the real window becomes a shot with its thumbnail, and Make video ends
on the done view with the video on disk: the page, the bridge, the local-file scheme and events from
the render's worker thread together."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import os
import subprocess
import time

from windowlib import (App, DragSource, Xvfb, check, parse_build_dir, run_tests, temp_dir, window_centre)

BUILD = parse_build_dir()
FFMPEG = os.path.join(BUILD, "ffmpeg")


def wait_view(app, views, timeout=180):
    deadline = time.time() + timeout
    while time.time() < deadline:
        view = app.eval("return document.body.getAttribute('data-view')")
        if view in views:
            return view
        time.sleep(0.3)
    raise AssertionError("the page stayed on %r" % view)


def test_drop_frames_and_make_video():
    xvfb = Xvfb()
    data, cleanup_data = temp_dir("srl-window-data-")
    files, cleanup_files = temp_dir("srl-window-frames-")
    frames = os.path.join(files, "my frames")
    os.makedirs(frames)
    subprocess.run([FFMPEG, "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=24", "-frames:v",
                    "6", os.path.join(frames, "shot_%04d.png")], check=True, timeout=120)
    app = App(xvfb, os.path.join(BUILD, "stillreel-window-test"), data)
    try:
        app.wait_line("ready ")
        app.wait_line("loaded ")
        window = xvfb.wait_for_window("Stillreel")
        check(wait_view(app, ["empty"]) == "empty", "not on the empty view")
        source = DragSource(xvfb)
        point = window_centre(xvfb, window)
        check(source.hover(window, point, ["text/uri-list"]), "the drag was refused")
        uri = "file://" + frames.replace(" ", "%20") + "\r\n"
        check(source.drop(window, uri.encode(), "text/uri-list"), "the drop was not taken")
        check(wait_view(app, ["ready"]) == "ready", "no shot")
        width = None
        deadline = time.time() + 120
        while not width and time.time() < deadline:
            width = app.eval("const i = document.querySelector('img[src^=\"srl-file:\"]');"
                             "return i && i.complete ? i.naturalWidth : 0")
            time.sleep(0.3)
        check(width and width > 0, "no thumbnail shown through the local-file scheme")
        app.eval("document.getElementById('render').click(); return 1")
        check(wait_view(app, ["done", "failed"]) == "done",
              "render failed: %s" % app.eval("return document.body.innerText.slice(0, 400)"))
        videos = [n for n in os.listdir(frames) if n.endswith(".mp4")]
        check(len(videos) == 1 and os.path.getsize(os.path.join(frames, videos[0])) > 0, "videos: %r" % videos)
        xvfb.screenshot(FFMPEG, os.path.join(BUILD, "window-done.png"), 560, 880)
    finally:
        app.kill()
        xvfb.close()
        cleanup_files()
        cleanup_data()


run_tests([("dropped frames become a video", test_drop_frames_and_make_video)])
