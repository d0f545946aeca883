#!/usr/bin/python3
"""Things going wrong around a render in the real application: frames deleted or spoilt between the scan
and the render, soundtracks that are not audio, an output folder removed before the render. Each time the
page shows the right view and words, and no encoder, render folder or half-written video is left."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import os
import shutil

from e2e_support import Session, probe, video_frames
from windowlib import check, parse_build_dir, run_tests

BUILD = parse_build_dir()
NO_AUDIO = "That file doesn't contain any audio I can use. Try a WAV, MP3, M4A/AAC, AIFF, FLAC or OGG file."


def render(s):
    s.click("render")
    return s.wait_view("done", "failed")


def failed_with(s, output, *words):
    """The failed view shows an error naming the words; nothing is left; Back returns to the shots."""
    text = s.text("error-text")
    for w in words:
        check(w in text, "error text %r lacks %r" % (text, w))
    s.assert_nothing_left(output)
    s.click("back")
    s.wait_view("ready")


# (case, frames made, frames missing from the start, frame deleted after the scan,
#  expected view, words of the error or the finished frame count)
FRAME_CASES = [
    ("a complete sequence loses a middle frame", 6, (), 3, "failed",
     ['Couldn\'t find the frame "shot_0003.png" in the folder "',
      '": it was moved or deleted after the sequence was added.']),
    ("a complete sequence loses its last frame", 6, (), 6, "failed", ['"shot_0006.png"']),
    # Its slot would silently show the frame before it.
    ("a sequence with a gap loses another frame", 8, (4,), 6, "failed",
     ['Couldn\'t find a frame of the sequence starting at "shot_0001.png" in the folder "',
      "moved or deleted after the sequence was added"]),
    ("a sequence with a gap loses its first frame", 6, (3,), 1, "failed", ["shot_0001.png"]),
]


def test_frame_deleted_between_scan_and_render():
    with Session(BUILD, "frames-gone") as s:
        for n, (case, count, gap, deleted, view, expected) in enumerate(FRAME_CASES):
            try:
                folder = s.media.frames(s.path("case%d" % n), count, skip=gap)
                s.drop([folder])
                s.wait_view("ready")
                s.wait_thumbnails(1)
                os.remove(os.path.join(folder, "shot_%04d.png" % deleted))
                output = os.path.join(folder, "shot.mp4")
                got = render(s)
                check(got == view, "view %s: %s" % (got, s.visible_text()))
                if view == "failed":
                    if n == 0:
                        s.screenshot("failed")
                    failed_with(s, output, *expected)
                else:
                    # The frame before the deleted one stands in for it.
                    check(video_frames(probe(output)) == expected, "frame count")
                    s.assert_nothing_left(output, finished=True)
                    s.click("again")
                s.click("clear")
                s.wait_view("empty")
            except Exception as e:
                raise AssertionError("%s: %s" % (case, e))


# (case, frame spoilt after the scan, its new bytes from the old, what the error says of it)
DAMAGE_CASES = [
    ("a middle frame cut short", 3, lambda data: data[:len(data) * 2 // 5],
     "it can't be read as a picture. It may be damaged or cut short."),
    ("the last frame emptied", 6, lambda data: b"", "the file is empty."),
]


def test_frame_spoilt_between_scan_and_render():
    with Session(BUILD, "frames-spoilt") as s:
        for n, (case, frame, spoil, why) in enumerate(DAMAGE_CASES):
            try:
                folder = s.media.frames(s.path("spoilt%d" % n), 6)
                s.drop([folder])
                s.wait_view("ready")
                s.wait_thumbnails(1)
                path = os.path.join(folder, "shot_%04d.png" % frame)
                with open(path, "rb") as f:
                    data = f.read()
                with open(path, "wb") as f:
                    f.write(spoil(data))
                output = os.path.join(folder, "shot.mp4")
                got = render(s)
                check(got == "failed", "view %s: %s" % (got, s.visible_text()))
                if n == 0:
                    s.screenshot("spoilt")
                failed_with(s, output, 'Couldn\'t use the frame "shot_%04d.png" in the folder "%s": %s'
                            % (frame, folder, why))
                s.click("clear")
                s.wait_view("empty")
            except Exception as e:
                raise AssertionError("%s: %s" % (case, e))


def test_soundtracks_that_are_not_audio():
    with Session(BUILD, "not-audio") as s:
        # On the empty window: the refusal under the drop zone, in the error look.
        notes = s.path("notes.wav")
        with open(notes, "w") as f:
            f.write("these are words, not sound\n")
        s.drop([notes])
        s.wait_for(lambda: s.text("scan-error") == NO_AUDIO, "the refusal under the drop zone")
        check(s.js("return document.getElementById('scan-error').classList.contains('error')"), "not an error look")
        check(s.view() == "empty", "view %s" % s.view())
        s.screenshot("refused")

        frames = s.media.frames(s.path("frames"), 4)
        s.drop([frames])
        s.wait_view("ready")
        check(s.text("audio-name").startswith("No audio."), "soundtrack line %r" % s.text("audio-name"))
        # With shots loaded: the refusal in the soundtrack note; a soundtrack set before stays.
        good = s.media.wav(s.path("good.wav"), 1)
        # (case, the file's bytes, its name, the refusal, what the soundtrack line keeps)
        with open(s.media.picture(s.path("cover.png")), "rb") as f:
            picture = f.read()
        # Consecutive cases differ in their refusal or set a soundtrack between, so each wait sees a change.
        cases = [("a picture named .mp3", picture, "cover.mp3", NO_AUDIO, "No audio."),
                 ("words named .wav", b"RIFF words", "words.wav", NO_AUDIO, "good.wav"),
                 ("an empty .flac", b"", "empty.flac", "Couldn't work out how long that audio is.", "good.wav")]
        for case, data, name, refusal, kept in cases:
            if kept == "good.wav" and "good.wav" not in s.text("audio-name"):
                s.drop([good])
                s.wait_for(lambda: "good.wav" in s.text("audio-name"), "the good soundtrack")
            path = s.path(name)
            with open(path, "wb") as f:
                f.write(data)
            s.drop([path])
            s.wait_for(lambda: s.text("audio-note") == refusal, "the refusal for %s" % case)
            check(s.js("return document.getElementById('audio-note').classList.contains('error')"),
                  "%s: not an error look" % case)
            check(kept in s.text("audio-name"), "%s: soundtrack line %r" % (case, s.text("audio-name")))

        # A soundtrack that stopped being audio after it was chosen fails the render, leaving nothing.
        with open(good, "wb") as f:
            f.write(b"RIFF\x00\x00\x00\x00WAVEnot really")
        check(render(s) == "failed", "view %s" % s.view())
        check(s.text("error-text").strip(), "no error text")
        failed_with(s, os.path.join(frames, "shot.mp4"))


def test_output_folder_removed_before_render():
    with Session(BUILD, "no-folder") as s:
        frames = s.media.frames(s.path("frames"), 4)
        s.drop([frames])
        s.wait_view("ready")
        target = os.path.join(s.root, "outdir")
        os.makedirs(target)
        output = os.path.join(target, "gone.mp4")
        s.save_as(output)
        shutil.rmtree(target)
        check(render(s) == "failed", "view %s" % s.view())
        s.screenshot("no-folder")
        failed_with(s, output, "No such file or directory")
        check(not os.path.exists(target), "the removed folder came back")
        # Once the folder is back the same settings render.
        os.makedirs(target)
        check(render(s) == "done", "view %s: %s" % (s.view(), s.visible_text()))
        check(video_frames(probe(output)) == 4, "frame count")
        s.assert_nothing_left(output, finished=True)


run_tests([
    ("a frame deleted between the scan and the render", test_frame_deleted_between_scan_and_render),
    ("a frame spoilt between the scan and the render", test_frame_spoilt_between_scan_and_render),
    ("soundtracks that are not audio", test_soundtracks_that_are_not_audio),
    ("an output folder removed before the render", test_output_folder_removed_before_render),
])
