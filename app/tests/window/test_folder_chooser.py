#!/usr/bin/python3
"""The folder chooser answered by keyboard after a long stretch of use: three folders dropped, a shot
removed, five photos dropped, a row moved, music added, one render cancelled and another finished,
"Show in folder" (no file manager here), "Make another", then "Choose folders…" opened with Enter and
answered several times: Ctrl+L with a path typed letter by letter and Enter, Escape, Enter. The chooser
opens in the folder of the last shot added, so a typed path works at once; each answer comes while the
chooser holds the page's request, and the window must live through all of them and add what was chosen."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import os
import time

from Xlib import X

from e2e_support import Session, check, wait_until
from windowlib import parse_build_dir, run_tests

BUILD = parse_build_dir()

LOOK = 2  # seconds a person looks at the chooser before answering


def wait_noted_error(s, text):
    """The page's list of recent errors (where a refused reveal goes) holds the text."""
    return wait_until(lambda: text in (s.js("return localStorage.getItem('srl.errors')") or ""),
                      "an error %r noted by the page" % text, timeout=60)


class Chooser:
    """GTK's folder chooser, opened and answered with keys typed through the X test extension."""

    def __init__(self, s):
        self.s = s

    def open(self, button):
        """Enter on the page's button; what the chooser shows."""
        s = self.s
        check(s.dialog_state() is None, "a dialog is already open")
        s.js("document.getElementById(%r).focus(); return 1" % button)
        s.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        s.xvfb.display.sync()
        s.press("Return")
        # GTK reads the folder it opens in after it shows the chooser.
        shown = wait_until(lambda: (s.dialog_state() or {}).get("folder") and s.dialog_state(),
                           "the folder chooser to show a folder", timeout=60)
        dialog = wait_until(lambda: [w for w, t in s.xvfb.toplevels() if t == "Choose folders"],
                            "the chooser's window", timeout=60)[0]
        dialog.set_input_focus(X.RevertToParent, X.CurrentTime)
        s.xvfb.display.sync()
        return shown

    def answer(self, key, path=None):
        """Ctrl+L and the path typed letter by letter as a person types, then the key."""
        s = self.s
        if path is not None:
            s.press("l", control=True)
            time.sleep(0.3)
            for ch in path:
                s.type_keys(ch)
                time.sleep(0.03)
            time.sleep(0.3)
        s.press(key)
        wait_until(lambda: s.dialog_state() is None, "the chooser to close after %s" % key, timeout=30)


def test_chooser_after_a_long_use():
    with Session(BUILD, "chooser") as s:
        m = s.media
        takes = [m.frames(s.path("takes", n), 6, name=n + "_%04d.png") for n in ("alpha", "bravo", "charlie")]
        s.drop(takes)
        s.wait_until_rows(3)
        s.wait_thumbnails(3)
        s.js("document.querySelector('#shots > li:nth-child(2) [data-part=remove]').click(); return 1")
        s.wait_until_rows(2)

        photos = [m.picture(s.path("holiday photos", "IMG_%04d.jpg" % (n + 1)), colour=c)
                  for n, c in enumerate(("teal", "orange", "navy", "olive", "maroon"))]
        s.drop(photos)
        wait_until(lambda: len(s.shots()) > 2, "the photos' shot")
        before = s.shots()
        s.js("document.querySelector('#shots > li:nth-child(1) [data-part=down]').click(); return 1")
        check(s.shots() == [before[1], before[0]] + before[2:], "order after a move: %r" % s.shots())
        os.makedirs(s.path("music"))
        s.drop([m.wav(s.path("music", "song.wav"), 2)])
        wait_until(lambda: "song.wav" in (s.text("audio-name") or ""), "the soundtrack")

        # A render made slow by its size, cancelled; then one at the first shot's size, finished.
        size = s.js("return document.getElementById('size').selectedOptions[0].textContent")
        s.choose("size", "4K (2160p)")
        s.click("render")
        s.wait_view("rendering")
        s.click("cancel")
        s.wait_view("ready")
        s.choose("size", size)
        s.click("render")
        s.wait_view("done")
        s.click("reveal")
        wait_noted_error(s, "Can't show ")  # no file manager here
        s.click("again")
        s.wait_view("empty")

        chooser = Chooser(s)
        names = ["delta one", "echo-two_final", "Foxtrot.3", "golf 2026-12 B"]
        folders = [m.frames(s.path("more takes", n), 4, name="f%d_%%04d.png" % i) for i, n in enumerate(names)]

        # Where the last shot added lies (the photos), even after Make another.
        shown = chooser.open("pick-folder")
        check(shown["folder"] == s.path("holiday photos"), "the chooser opened in %r" % shown["folder"])
        time.sleep(LOOK)
        chooser.answer("Return", path=folders[0])
        s.wait_view("ready")
        s.wait_until_rows(1)

        # Escape adds nothing; Enter at once takes the folder shown, the last shot's.
        shown = chooser.open("add-folder")
        check(shown["folder"] == folders[0], "the chooser opened in %r" % shown["folder"])
        time.sleep(LOOK)
        chooser.answer("Escape")
        chooser.open("add-folder")
        chooser.answer("Return")
        s.wait_until_rows(2)

        for n, folder in enumerate(folders[1:], start=1):
            chooser.open("add-folder")
            time.sleep(LOOK)
            chooser.answer("Return", path=folder)
            s.wait_until_rows(2 + n)
        want = ["f0_####.png", "f0_####.png", "f1_####.png", "f2_####.png", "f3_####.png"]
        check(s.shots() == want, "shots %r" % s.shots())
        s.wait_thumbnails(len(want))
        check(s.app.proc.poll() is None, "the window ended: %s" % "\n".join(s.app.stderr[-20:]))


run_tests([("the folder chooser after a long use", test_chooser_after_a_long_use)])
