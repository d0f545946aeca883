#!/usr/bin/python3
"""Whole renders in the real application: shots dropped on the window, Make video, the done view, and
ffprobe's reading of the finished file (frame count, sound, 360° markings); afterwards no encoder, no
render folder and no partial file are left, and closing the window removes the thumbnails."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import os

from e2e_support import Session, probe, shows_path, video_frames
from windowlib import check, parse_build_dir, run_tests

BUILD = parse_build_dir()


def render_to_done(s):
    """Make video, the done view; the finished path the page shows."""
    planned = s.output_box()
    s.click("render")
    view = s.wait_view("done", "failed")
    check(view == "done", "the render failed: %s" % s.visible_text())
    path = s.text("done-path")
    check(shows_path(planned, path), "done path %r differs from the planned %r" % (path, planned))
    check(os.path.isfile(path), "no video at %s" % path)
    return path


def test_frames_with_a_gap():
    with Session(BUILD, "frames") as s:
        s.screenshot("empty")
        # Frames 1 to 10 with 4 and 5 missing: the gap is held, so the video has 10 frames. The folder's
        # name has what paths meet on the way: a quote (the gap list), a percent sign and spaces (the
        # dropped address), letters beyond ASCII (the thumbnail's address).
        frames = s.media.frames(s.path("Kid's “übung” 50% done"), 10, skip=(4, 5))
        s.drop([frames])
        s.wait_view("ready")
        check(s.shots() == ["shot_####.png"], "rows: %r" % s.shots())
        s.wait_thumbnails(1)
        check(shows_path(s.output_box(), os.path.join(frames, "shot.mp4")), "output %r" % s.output_box())
        s.screenshot("ready")
        video = render_to_done(s)
        s.screenshot("done")
        check(video == os.path.join(frames, "shot.mp4"), "video at %s" % video)
        streams = probe(video)
        check(video_frames(streams) == 10, "frames: %d" % video_frames(streams))
        check([x["codec_name"] for x in streams] == ["h264"], "streams: %r" % [x["codec_name"] for x in streams])
        s.assert_nothing_left(video, finished=True)

        # Make another goes back to the drop zone; closing then ends with 0 and takes the thumbnails.
        s.click("again")
        s.wait_view("empty")
        thumbs = s.thumbnails_folder()
        check(os.path.isdir(thumbs) and os.listdir(thumbs), "no thumbnails in %s" % thumbs)
        check(s.close_window() == 0, "exit code after closing")
        check(not os.path.exists(thumbs), "the thumbnails folder is still there")


def test_mixed_drop_with_a_soundtrack():
    with Session(BUILD, "mixed") as s:
        m = s.media
        music = m.wav(s.path("music.wav"), 2)
        # A soundtrack dropped alone on the empty window waits for the shots.
        s.drop([music])
        check(s.wait_view("empty") == "empty", "view changed")
        s.screenshot("audio-first")
        note = s.js("const n = document.getElementById('scan-error');"
                    " return [n.hidden, n.classList.contains('error'), n.textContent]")
        check(note == [False, False, "Audio added: music.wav. Now drop your shots."], "drop-zone line: %r" % note)

        clip = m.clip(s.path("clips", "take one.mp4"), 1)              # 24 frames at 24 fps, with sound
        beach = m.picture(s.path("pics", "beach.png"), colour="orange")  # two pictures, 3 s each: 144
        forest = m.picture(s.path("pics", "forest.png"), "48x48", "green")
        jpegs = m.frames(s.path("jpegs"), 6, name="f_%04d.jpg")        # 6 frames
        other = m.wav(s.path("other.wav"), 1)  # audio in a drop of shots is ignored
        s.drop([clip, beach, forest, jpegs, other])
        s.wait_view("ready")
        s.wait_until_rows(3)
        s.wait_thumbnails(3)
        audio = s.text("audio-name")
        check("music.wav" in audio and "other.wav" not in audio, "soundtrack line: %r" % audio)
        # Shots come in natural order of their names; the first one's folder gets the video.
        rows = s.shots()
        check(rows == ["f_####.jpg", "Slideshow · pics", "take one.mp4"], "rows: %r" % rows)
        check(shows_path(s.output_box(), os.path.join(jpegs, "Combined.mp4")), "output %r" % s.output_box())
        s.screenshot("ready")
        video = render_to_done(s)
        streams = probe(video)
        check(video_frames(streams) == 24 + 144 + 6, "frames: %d" % video_frames(streams))
        kinds = sorted((x["codec_type"], x["codec_name"]) for x in streams)
        check(kinds == [("audio", "aac"), ("video", "h264")], "streams: %r" % kinds)
        s.assert_nothing_left(video, finished=True)


def test_360_render_is_tagged():
    with Session(BUILD, "sphere") as s:
        pano = s.media.frames(s.path("pano"), 6, size="128x64", name="pano_%03d.png")
        s.drop([pano])
        s.wait_view("ready")
        s.wait_thumbnails(1)
        s.click("advanced")
        s.click("sphere")
        check(s.text("advanced-card") is not None, "the Advanced card is hidden")
        expected = os.path.join(pano, "pano_360.mp4")
        s.wait_for(lambda: shows_path(s.output_box(), expected), "the 360 output name")
        size = s.js("return document.getElementById('size-dd').textContent")
        check("128 × 64" in size, "size %r" % size)
        s.screenshot("ready-360")
        video = render_to_done(s)
        check(video == expected, "video at %s" % video)
        streams = probe(video)
        check(video_frames(streams) == 6, "frames: %d" % video_frames(streams))
        v = streams[0]
        check((v["codec_name"], v["codec_tag_string"]) == ("hevc", "hvc1"),
              "codec %s, tag %s" % (v["codec_name"], v["codec_tag_string"]))
        sides = v.get("side_data_list", [])
        spherical = [d for d in sides if d.get("side_data_type") == "Spherical Mapping"]
        check(len(spherical) == 1 and spherical[0].get("projection") == "equirectangular",
              "side data: %r" % sides)
        s.assert_nothing_left(video, finished=True)


run_tests([
    ("frames with a gap become a video of every frame", test_frames_with_a_gap),
    ("a mixed drop with a soundtrack", test_mixed_drop_with_a_soundtrack),
    ("a 360 render carries its markings", test_360_render_is_tagged),
])
