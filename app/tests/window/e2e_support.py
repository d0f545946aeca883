"""Shared pieces of the end-to-end tests: the real application (the window-test build) under its own
Xvfb with a private temporary folder, driven through the page the way a user drives it (files dropped
over XDND, buttons clicked), with the bundled encoder doing the real work; media fixtures made with
that encoder; ffprobe's view of the results; and the checks that nothing is left behind (encoder
processes, render and thumbnail folders, half-written videos).

Every wait polls a condition against a generous deadline: CI machines may have only 2 cores.
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

from Xlib import X, XK
from Xlib.ext import xtest

from windowlib import App, Failure, Xvfb, check, drop_paths

WAIT = 180  # seconds for anything that involves the encoder
FFPROBE = "/usr/bin/ffprobe"
WINDOW_SIZE = (560, 880)


def wait_until(condition, what, timeout=WAIT, every=0.2):
    """Polls until the condition gives a true value, which is returned."""
    deadline = time.time() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.time() >= deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(every)


# ---- Media fixtures, made with the bundled encoder ----

class Media:
    def __init__(self, ffmpeg):
        self.ffmpeg = ffmpeg

    def run(self, *args):
        subprocess.run([self.ffmpeg, "-loglevel", "error", "-y"] + [str(a) for a in args], check=True,
                       timeout=WAIT, stdin=subprocess.DEVNULL)

    def frames(self, folder, count, size="64x36", name="shot_%04d.png", skip=(), first=1, source="testsrc2"):
        """Numbered frames first..first+count-1 in the folder, without the numbers in skip."""
        os.makedirs(folder, exist_ok=True)
        # Made in a plain folder first: the encoder would read a "%" in the folder's name as a pattern.
        making = tempfile.mkdtemp(prefix="srle2e-frames-")
        try:
            self.run("-f", "lavfi", "-i", "%s=size=%s:rate=24" % (source, size), "-frames:v", count,
                     "-start_number", first, os.path.join(making, name))
            for n in range(first, first + count):
                if n not in skip:
                    os.rename(os.path.join(making, name % n), os.path.join(folder, name % n))
        finally:
            shutil.rmtree(making, ignore_errors=True)
        return folder

    def picture(self, path, size="64x36", colour="teal"):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.run("-f", "lavfi", "-i", "color=c=%s:size=%s" % (colour, size), "-frames:v", 1, path)
        return path

    def clip(self, path, seconds, size="64x36", rate=24, sound=True):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        args = ["-f", "lavfi", "-i", "testsrc2=size=%s:rate=%d" % (size, rate)]
        if sound:
            args += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"]
        args += ["-t", seconds, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
        args += ["-c:a", "aac", "-shortest"] if sound else []
        self.run(*(args + [path]))
        return path

    def wav(self, path, seconds):
        self.run("-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100", "-t", seconds, path)
        return path


def probe(path):
    """ffprobe's streams of a video, with the frames of each counted."""
    out = subprocess.run([FFPROBE, "-v", "error", "-count_frames", "-show_streams", "-of", "json", path],
                         check=True, capture_output=True, timeout=WAIT).stdout
    return json.loads(out)["streams"]


def video_frames(streams):
    video = [s for s in streams if s.get("codec_type") == "video"]
    check(len(video) == 1, "expected one video stream, got %d" % len(video))
    return int(video[0]["nb_read_frames"])


def shows_path(box, path):
    """Whether the Save as box shows the path (long ones are cut at the front with an ellipsis)."""
    return box == path or (box.startswith("…") and path.endswith(box[1:]))


# ---- Processes and leftovers ----

def _stat(pid):
    """(state, parent pid) of a process, or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rfind(")") + 2:].split()
    return fields[0], int(fields[1])


def _exe(pid):
    try:
        return os.path.realpath("/proc/%d/exe" % pid)
    except OSError:
        return ""


def _pids():
    return [int(n) for n in os.listdir("/proc") if n.isdigit()]


def alive(pid):
    """The process exists and is not a zombie."""
    stat = _stat(pid)
    return stat is not None and stat[0] not in ("Z", "X")


def processes_mentioning(text):
    """Live processes whose command line contains the text (the test's own folders are unique)."""
    found = []
    for pid in _pids():
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
        except OSError:
            continue
        if text in cmd and alive(pid) and pid != os.getpid():
            found.append((pid, cmd))
    return found


# ---- The application ----

class Session:
    """One run of the window-test build under its own display, data home and temporary folder."""

    def __init__(self, build, name):
        self.build = build
        self.name = name
        self.ffmpeg = os.path.join(build, "ffmpeg")
        self.ffmpeg_real = os.path.realpath(self.ffmpeg)
        self.media = Media(self.ffmpeg)
        # Everything of the session lives here; processes naming it in their arguments are its own.
        self.root = tempfile.mkdtemp(prefix="srle2e-")
        os.chmod(self.root, 0o755)
        self.tmp = os.path.join(self.root, "tmp")
        self.files = os.path.join(self.root, "files")
        os.makedirs(self.tmp)
        os.makedirs(self.files)
        self.artifacts = os.path.join(build, "test-artifacts", "e2e")
        os.makedirs(self.artifacts, exist_ok=True)
        self.xvfb = None
        self.app = None
        self.window = None
        self.helpers = []

    def path(self, *parts):
        return os.path.join(self.files, *parts)

    def start(self):
        self.xvfb = Xvfb()
        saved = os.environ.get("TMPDIR")
        os.environ["TMPDIR"] = self.tmp  # the application's render and thumbnail folders go here
        try:
            self.app = App(self.xvfb, os.path.join(self.build, "stillreel-window-test"),
                           os.path.join(self.root, "data"))
        finally:
            if saved is None:
                del os.environ["TMPDIR"]
            else:
                os.environ["TMPDIR"] = saved
        self.app.wait_line("ready ")
        self.app.wait_line("loaded ")
        self.window = self.xvfb.wait_for_window("Stillreel")
        self.wait_view("empty")
        self.helpers = self.children()  # the web-view processes, known before the application may end
        return self

    def close(self):
        if self.app:
            helpers = set(self.helpers + self.children())
            self.app.kill()
            # An encoder the killed application left running (a failed test) would go on writing.
            for pid, _ in processes_mentioning(self.root):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            # The web-view processes end after the application; they may write to the data folder till then.
            deadline = time.time() + 20
            while any(alive(p) for p in helpers) and time.time() < deadline:
                time.sleep(0.05)
        if self.xvfb:
            self.xvfb.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.close()
            raise

    def __exit__(self, *exc):
        self.close()

    # -- the page --

    def js(self, script, timeout=60):
        check(self.app.proc.poll() is None, "the application ended: %s" % "\n".join(self.app.stderr[-20:]))
        return self.app.eval(script, timeout=timeout)

    def view(self):
        return self.js("return document.body.getAttribute('data-view')")

    def wait_view(self, *views, timeout=WAIT):
        seen = []

        def reached():
            seen[:] = [self.view()]
            return seen[0] in views

        try:
            wait_until(reached, "view %s" % "/".join(views), timeout)
        except Failure:
            raise Failure("the page stayed on %r instead of %s; it shows: %s"
                          % (seen[0] if seen else None, "/".join(views), self.visible_text()))
        return seen[0]

    def visible_text(self):
        return self.js("const s = document.querySelector('section#' + {empty: 'drop', ready: 'settings',"
                       " rendering: 'rendering', done: 'done', failed: 'failed'}[document.body.dataset.view]);"
                       " return s ? s.innerText.slice(0, 600) : ''")

    def click(self, element_id):
        self.js("document.getElementById(%s).click(); return 1" % json.dumps(element_id))

    def text(self, element_id):
        return self.js("const e = document.getElementById(%s); return e.hidden ? null : e.textContent"
                       % json.dumps(element_id))

    def shots(self):
        """The shot rows' names, in order."""
        return self.js("return Array.from(document.querySelectorAll('#shots > li.shot .name'),"
                       " n => n.textContent)")

    def wait_for(self, condition, what, timeout=WAIT):
        return wait_until(condition, what, timeout)

    def wait_until_rows(self, count):
        wait_until(lambda: len(self.shots()) == count, "%d shot rows" % count)

    def wait_thumbnails(self, count):
        """Every row shows its picture, through the shell's local-file scheme."""
        script = ("const imgs = Array.from(document.querySelectorAll('#shots > li.shot img.thumb'));"
                  " return imgs.length === %d && imgs.every(i => i.src.startsWith('srl-file:') && i.complete"
                  " && i.naturalWidth > 0)" % count)
        wait_until(lambda: self.js(script), "%d thumbnails" % count)

    def choose(self, select_id, label_start):
        """Picks an entry of one of the page's drop-downs the way a user does: open it, click the entry."""
        self.click(select_id + "-dd")
        found = self.js("const m = document.querySelector('#%s-dd + .dd-menu');"
                        " const item = Array.from(m.children).find(i => i.textContent.replace('✓ ', '')"
                        ".startsWith(%s)); if (!item) return Array.from(m.children, i => i.textContent);"
                        " item.click(); return true" % (select_id, json.dumps(label_start)))
        check(found is True, "no entry %r in the drop-down; it has %r" % (label_start, found))

    def output_box(self):
        return self.text("output")

    # -- the window --

    def drop(self, paths):
        drop_paths(self.xvfb, self.window, paths)

    def screen_bytes(self):
        image = self.xvfb.display.screen().root.get_image(0, 0, WINDOW_SIZE[0], WINDOW_SIZE[1], X.ZPixmap,
                                                          0xFFFFFFFF)
        return image.data

    def screenshot(self, label):
        """A picture of the window for the CI artifacts, once the screen has caught up with the page
        (the web view shows a change a moment after the page makes it) and stopped changing."""
        self.js("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1")
        last, steady, deadline = None, 0, time.time() + 8
        while steady < 4 and time.time() < deadline:
            now = self.screen_bytes()
            steady = steady + 1 if now == last else 0
            last = now
            time.sleep(0.25)
        path = os.path.join(self.artifacts, "%s-%s.png" % (self.name, label))
        self.xvfb.screenshot(self.ffmpeg, path, *WINDOW_SIZE)
        return path

    def dialog_state(self):
        """The file dialog GTK shows (what the window-test build reports), or None."""
        self.app.proc.stdin.write(b"!chooser\n")
        self.app.proc.stdin.flush()
        return json.loads(self.app.wait_line("chooser ")[len("chooser "):])

    def type_keys(self, text):
        """Types the text with the X test extension into the window that has the keyboard focus."""
        d = self.xvfb.display
        shift = d.keysym_to_keycode(XK.XK_Shift_L)
        names = {"/": "slash", ".": "period", "-": "minus", "_": "underscore", " ": "space"}
        for ch in text:
            sym = XK.string_to_keysym(names.get(ch, ch))
            codes = list(d.keysym_to_keycodes(sym))
            check(codes, "no key for %r" % ch)
            code, index = min(codes, key=lambda c: c[1])
            if index % 2:
                xtest.fake_input(d, X.KeyPress, shift)
            xtest.fake_input(d, X.KeyPress, code)
            xtest.fake_input(d, X.KeyRelease, code)
            if index % 2:
                xtest.fake_input(d, X.KeyRelease, shift)
            d.sync()

    def press(self, keysym_name, control=False):
        d = self.xvfb.display
        ctrl = d.keysym_to_keycode(XK.XK_Control_L)
        code = d.keysym_to_keycode(XK.string_to_keysym(keysym_name))
        if control:
            xtest.fake_input(d, X.KeyPress, ctrl)
        xtest.fake_input(d, X.KeyPress, code)
        xtest.fake_input(d, X.KeyRelease, code)
        if control:
            xtest.fake_input(d, X.KeyRelease, ctrl)
        d.sync()

    def save_as(self, path):
        """Change…, then the path typed into GTK's save dialog and Enter, as a user does."""
        self.click("change-output")
        wait_until(self.dialog_state, "the save dialog", timeout=60)
        dialog = wait_until(lambda: [w for w, t in self.xvfb.toplevels() if t == "Save as"], "the dialog window")[0]
        dialog.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.xvfb.display.sync()
        self.press("a", control=True)
        self.type_keys(path)
        self.press("Return")
        wait_until(lambda: self.dialog_state() is None, "the save dialog to close", timeout=60)
        wait_until(lambda: shows_path(self.output_box(), path), "the page to take %s" % path, timeout=60)

    def close_window(self):
        self.xvfb.close_window(self.window)
        return self.app.wait_exit(timeout=WAIT)

    # -- what the native side has running or left --

    def children(self):
        pid = self.app.proc.pid
        return [p for p in _pids() if (_stat(p) or ("", -1))[1] == pid]

    def encoder_children(self):
        """Live encoder processes started by the application."""
        pid = self.app.proc.pid
        return [p for p in _pids() if (_stat(p) or ("", -1))[1] == pid and _exe(p) == self.ffmpeg_real
                and alive(p)]

    def child_zombies(self):
        pid = self.app.proc.pid
        return [p for p in _pids() if (_stat(p) or ("", -1)) == ("Z", pid)]

    def temp_entries(self):
        """What the application has in its temporary folder, thumbnails aside."""
        return sorted(n for n in os.listdir(self.tmp) if not n.endswith("-thumbs"))

    def thumbnails_folder(self):
        return os.path.join(self.tmp, "stillreel-%d-thumbs" % self.app.proc.pid)

    def assert_nothing_left(self, output, finished=False):
        """No encoder running or unreaped, no render folder, no partial file beside the output, and the
        output there only when the render finished."""
        wait_until(lambda: not self.encoder_children(), "the encoder to end", timeout=60)
        check(not self.child_zombies(), "unreaped child processes: %r" % self.child_zombies())
        check(self.temp_entries() == [], "left in the temporary folder: %r" % self.temp_entries())
        folder = os.path.dirname(output)
        partial = sorted(n for n in os.listdir(folder) if n.endswith(".partial")) if os.path.isdir(folder) else []
        check(partial == [], "partial files: %r" % partial)
        check(os.path.isfile(output) == finished, "%s %s" % (output, "is missing" if finished else "exists"))


def load_long_render(s):
    """A shot whose render lasts long enough to stop it: two minutes of a tiny clip made 4K (minutes of
    encoding even on a fast machine). The planned output."""
    clip = s.media.clip(s.path("long", "long take.mp4"), 120, sound=False)
    s.drop([clip])
    s.wait_view("ready")
    s.wait_thumbnails(1)
    s.choose("size", "4K (2160p)")
    output = s.path("long", "long take (2).mp4")  # beside the clip, whose own name is taken
    check(shows_path(s.output_box(), output), "output %r" % s.output_box())
    return output


def load_long_slideshow(s):
    """A slideshow whose pictures take a while to prepare: 300 pictures made 4K one by one. Their names
    carry no frame numbers, so the folder is a slideshow. The planned output."""
    folder = s.path("stills")
    first = s.media.picture(os.path.join(folder, "aaa.png"), colour="purple")
    letters = "abcdefghijklmnopqrstuvwxyz"
    for n in range(1, 300):
        shutil.copyfile(first, os.path.join(folder, "a%s%s.png" % (letters[n // 26], letters[n % 26])))
    s.drop([folder])
    s.wait_view("ready")
    s.wait_thumbnails(1)
    s.choose("size", "4K (2160p)")
    output = os.path.join(folder, "stills.mp4")
    check(shows_path(s.output_box(), output), "output %r" % s.output_box())
    return output


def preparing_pictures(s):
    """The render is preparing a slideshow's pictures, one encoder run each."""
    return (s.text("progress-text") or "").startswith("Preparing picture ") and s.encoder_children()


def encoding(s):
    """The page has had a progress report from the final encode."""
    text = s.text("progress-text") or ""
    return text.startswith("Making the video… ") and text.endswith("%")
