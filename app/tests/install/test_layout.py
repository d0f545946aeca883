#!/usr/bin/python3
"""The install layout, installed into a scratch folder as a package would install it under /usr: the
program and its encoder side by side in a private folder, a link on the PATH, the desktop entry, the
icons, the AppStream metadata, the copyright notice, the changelog and the manual page, each valid;
nothing else."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import configparser
import gzip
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
    "usr/share/doc/stillreel/copyright",
    "usr/share/doc/stillreel/changelog.gz",
    "usr/share/man/man1/stillreel.1.gz",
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


def paragraphs(text):
    """The fields of each paragraph of a Debian control-style file; continuation lines joined by newlines."""
    out = []
    for block in text.strip("\n").split("\n\n"):
        fields, key = {}, None
        for line in block.split("\n"):
            if line[:1] in (" ", "\t"):
                check(key is not None, "a continuation line opens a paragraph: %r" % line)
                fields[key] += "\n" + line.strip()
            else:
                key, _, value = line.partition(":")
                check(key and key not in fields, "bad or repeated field in %r" % line)
                fields[key] = value.strip()
        out.append(fields)
    return out


def test_copyright_covers_the_program_and_the_bundled_encoder():
    with open(path("usr/share/doc/stillreel/copyright"), encoding="utf-8") as f:
        header, *rest = paragraphs(f.read())
    check(header.get("Format") == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
          "format %r" % header.get("Format"))
    check(header.get("Upstream-Name") == "Stillreel", "upstream name %r" % header.get("Upstream-Name"))
    files = {p["Files"]: p for p in rest if "Files" in p}
    texts = {p["License"].split("\n")[0]: p for p in rest if "Files" not in p}
    for pattern, p in files.items():
        check(p.get("Copyright") and p.get("License"), "%s lacks a copyright or a licence" % pattern)
        name = p["License"].split("\n")[0]
        check("\n" in p["License"] or name in texts, "no text for the licence %r" % name)
    check(set(files) == {"*", "usr/lib/stillreel/ffmpeg"}, "file patterns %r" % sorted(files))
    encoder = files["usr/lib/stillreel/ffmpeg"]
    check(encoder["License"] == "GPL-2+", "the encoder's licence %r" % encoder["License"])
    check("/usr/share/common-licenses/GPL-2" in texts["GPL-2+"]["License"], "the GPL-2+ text")
    # Its source: the very Debian source package and version the encoder was copied from.
    source = subprocess.run(["dpkg-query", "-W", "-f=${source:Package}=${source:Version}", "ffmpeg"],
                            capture_output=True, text=True, check=True).stdout
    comment = " ".join(encoder["Comment"].split())
    check('"apt-get source %s"' % source in comment, "the source %s is not named: %r" % (source, comment))
    copyright_line = subprocess.run([BUILD + "/ffmpeg", "-hide_banner", "-version"], capture_output=True,
                                    text=True).stdout.split("Copyright (c) ")[1].split("\n")[0]
    check(encoder["Copyright"] == copyright_line, "encoder copyright %r" % encoder["Copyright"])


def gunzipped(rel):
    """The text of a gzip file, which must carry no file name and no time stamp (gzip -n)."""
    with open(path(rel), "rb") as f:
        data = f.read()
    check(data[:3] == b"\x1f\x8b\x08", "%s is not gzip" % rel)
    check(not data[3] & 0x08 and data[4:8] == b"\0\0\0\0", "%s carries a name or a time stamp" % rel)
    return gzip.decompress(data).decode("utf-8")


def test_changelog_names_this_version_and_the_maintainer():
    lines = gunzipped("usr/share/doc/stillreel/changelog.gz").split("\n")
    first = re.match(r"^stillreel \(([^)]+)\) \w+; urgency=\w+$", lines[0])
    check(first and first.group(1) == project_version(), "first entry %r, version %s" % (lines[0], project_version()))
    trailer = next(line for line in lines if line.startswith(" -- "))
    check(re.match(r"^ -- [^<>]+ <[^<>@]+@[^<>]+>  \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}$", trailer),
          "trailer %r" % trailer)


def test_manual_page():
    page = path("usr/share/man/man1/stillreel.1.gz")
    gunzipped("usr/share/man/man1/stillreel.1.gz")
    out = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], capture_output=True, text=True,
                         env=dict(os.environ, MANWIDTH="80"), timeout=60)
    check(out.returncode == 0 and not out.stderr.strip(), "man: %s" % out.stderr)
    check("stillreel - make one MP4 video" in out.stdout and "Stillreel %s" % project_version() in out.stdout,
          "rendered page: %r" % out.stdout[:300])


try:
    setup()
    run_tests([
        ("only the application is installed", test_only_the_application_is_installed),
        ("the launcher link reaches the program beside its encoder",
         test_launcher_link_reaches_the_program_beside_its_encoder),
        ("desktop entry", test_desktop_entry),
        ("icons match their theme folders", test_icons_match_their_theme_folders),
        ("AppStream metadata", test_appstream_metadata),
        ("copyright covers the program and the bundled encoder",
         test_copyright_covers_the_program_and_the_bundled_encoder),
        ("changelog names this version and the maintainer", test_changelog_names_this_version_and_the_maintainer),
        ("manual page", test_manual_page),
    ])
finally:
    if "cleanup" in state:
        state["cleanup"]()
