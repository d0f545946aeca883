#!/usr/bin/python3
"""The installed package as a user starts it: `stillreel` found on the PATH opens its window under a
private X display, the page draws, the window's class matches the desktop entry, and closing it ends
the program with exit code 0. Run by tools/test-package.sh once the package is installed."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import os
import shutil
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from windowlib import LOAD_TIMEOUT, App, Xvfb, check, run_tests, temp_dir  # noqa: E402

PROGRAM = shutil.which("stillreel", path="/usr/local/bin:/usr/bin:/bin")
ENCODER = "/usr/lib/stillreel/ffmpeg"


def test_installed_program_opens_draws_and_closes():
    check(PROGRAM and os.path.islink(PROGRAM), "no stillreel link on the PATH: %r" % PROGRAM)
    check(os.path.realpath(PROGRAM) == "/usr/lib/stillreel/stillreel", "the link leads to %r" %
          os.path.realpath(PROGRAM))
    xvfb = Xvfb()
    data, cleanup = temp_dir("srl-installed-data-")
    app = App(xvfb, PROGRAM, data)
    try:
        window = xvfb.wait_for_window("Stillreel")
        check(window.get_wm_class() == ("stillreel", "Stillreel"), "window class %r" % (window.get_wm_class(),))
        deadline = time.time() + LOAD_TIMEOUT
        # The page has drawn when the window's area holds more than a few grey levels.
        while len(set(xvfb.grey_levels(ENCODER, 560, 880))) <= 8:
            check(time.time() < deadline, "the page never drew")
            check(app.proc.poll() is None, "the program ended: %s" % app.stderr)
            time.sleep(0.5)
        xvfb.close_window(window)
        code = app.wait_exit()
        check(code == 0, "exit code %d after closing, stderr: %s" % (code, app.stderr))
    finally:
        app.kill()
        xvfb.close()
        cleanup()


run_tests([("the installed program opens, draws and closes", test_installed_program_opens_draws_and_closes)])
