#!/usr/bin/python3
"""The install layout, installed into a scratch folder as a package would install it under /usr: the
program and its encoder side by side in a private folder, a link on the PATH, the desktop entry, the
icons and the AppStream metadata, each valid; nothing else."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import configparser
import os
import re
import struct
import subprocess
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from windowlib import check, parse_build_dir, run_tests, temp_dir  # noqa: E402

BUILD = parse_build_dir()
ICON_SIZES = (32, 128, 256)
EXPECTED = {
    "usr/bin/stillreel",
    "usr/lib/stillreel/stillreel",
    "usr/lib/stillreel/ffmpeg",
    "usr/share/applications/app.stillreel.desktop",
    "usr/share/metainfo/app.stillreel.metainfo.xml",
} | {"usr/share/icons/hicolor/%dx%d/apps/app.stillreel.png" % (s, s) for s in ICON_SIZES}

state = {}


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.*)$", f.read(), re.M).group(1)


def setup():
    state["root"], state["cleanup"] = temp_dir("srl-install-")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"], check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, DESTDIR=state["root"]))


def path(rel):
    return os.path.join(state["root"], rel)


def test_only_the_application_is_installed():
    found = set()
    for folder, _, files in os.walk(state["root"]):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), state["root"]))
    check(found == EXPECTED, "unexpected: %r, missing: %r" % (sorted(found - EXPECTED), sorted(EXPECTED - found)))


def test_launcher_link_reaches_the_program_beside_its_encoder():
    link = path("usr/bin/stillreel")
    check(os.path.islink(link), "usr/bin/stillreel is not a link")
    check(os.readlink(link) == "../lib/stillreel/stillreel", "link target %r" % os.readlink(link))
    check(os.path.realpath(link) == os.path.realpath(path("usr/lib/stillreel/stillreel")), "the link goes elsewhere")
    for name in ("stillreel", "ffmpeg"):
        check(os.access(path("usr/lib/stillreel/" + name), os.X_OK), "%s can't be run" % name)
    out = subprocess.run([path("usr/lib/stillreel/ffmpeg"), "-hide_banner", "-version"], capture_output=True,
                         text=True, timeout=60)
    check(out.returncode == 0 and out.stdout.startswith("ffmpeg version"), "the bundled encoder: %r" % out.stderr)


def test_desktop_entry():
    entry = path("usr/share/applications/app.stillreel.desktop")
    out = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    check(out.returncode == 0 and not out.stdout.strip(), "desktop-file-validate: %s" % out.stdout)
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(entry, encoding="utf-8")
    d = parser["Desktop Entry"]
    check(d["Name"] == "Stillreel" and d["Comment"] == "Drag an image sequence in, get an MP4 out.",
          "name or comment: %r" % dict(d))
    check(d["Icon"] == "app.stillreel" and d["Type"] == "Application", "icon or type: %r" % dict(d))
    check({"AudioVideo", "Video"} <= set(d["Categories"].strip(";").split(";")), "categories %r" % d["Categories"])
    program = d["Exec"].split()[0]
    check(os.path.islink(path("usr/bin/" + program)), "Exec names %r, not the program on the PATH" % program)


def png_size(file):
    with open(file, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG" % file)
    return struct.unpack(">II", head[16:24])


def test_icons_match_their_theme_folders():
    for size in ICON_SIZES:
        file = path("usr/share/icons/hicolor/%dx%d/apps/app.stillreel.png" % (size, size))
        check(png_size(file) == (size, size), "%d px icon is %r" % (size, png_size(file)))


def test_appstream_metadata():
    meta = path("usr/share/metainfo/app.stillreel.metainfo.xml")
    # The identifier is the application's own, two parts long; AppStream only advises three.
    out = subprocess.run(["appstreamcli", "validate", "--no-net", "--override=cid-desktopapp-is-not-rdns=info",
                          meta], capture_output=True, text=True)
    check(out.returncode == 0, "appstreamcli validate: %s%s" % (out.stdout, out.stderr))
    root = ET.parse(meta).getroot()
    check(root.get("type") == "desktop-application" and root.findtext("id") == "app.stillreel", "id or type")
    check(root.findtext("name") == "Stillreel" and root.findtext("summary"), "name or summary")
    check(root.find("description/p") is not None, "no description")
    launchable = root.find("launchable")
    check(launchable is not None and launchable.get("type") == "desktop-id" and
          os.path.exists(path("usr/share/applications/" + launchable.text)), "launchable %r" % launchable)
    check(root.find("content_rating").get("type").startswith("oars-"), "no content rating")
    releases = [r.get("version") for r in root.findall("releases/release")]
    check(releases and releases[0] == project_version(), "releases %r, version %s" % (releases, project_version()))


try:
    setup()
    run_tests([
        ("only the application is installed", test_only_the_application_is_installed),
        ("the launcher link reaches the program beside its encoder",
         test_launcher_link_reaches_the_program_beside_its_encoder),
        ("desktop entry", test_desktop_entry),
        ("icons match their theme folders", test_icons_match_their_theme_folders),
        ("AppStream metadata", test_appstream_metadata),
    ])
finally:
    if "cleanup" in state:
        state["cleanup"]()
