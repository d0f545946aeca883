"""Helpers for the real-window tests: a private Xvfb display, the application under it, X11 access
(python3-xlib), screenshots with the bundled ffmpeg, and a scripted XDND drag source.

Run with /usr/bin/python3 (Debian's python3-xlib). Timeouts are generous: CI machines may have 2 cores.
"""
import json
import os
import queue
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from Xlib import X, Xatom, display, protocol

LOAD_TIMEOUT = 120
STEP_TIMEOUT = 60


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def parse_build_dir():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--build":
        return os.path.abspath(args[1])
    raise SystemExit("usage: %s --build BUILD_DIR" % sys.argv[0])


class Xvfb:
    """A private X server; the display number is chosen by the server itself (-displayfd)."""

    def __init__(self, width=1280, height=1024):
        self.width, self.height = width, height
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.time() + STEP_TIMEOUT
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_fd], [], [], max(0.1, deadline - time.time()))
            check(ready or time.time() < deadline, "Xvfb did not report its display")
            chunk = os.read(read_fd, 16)
            check(chunk, "Xvfb ended before reporting its display")
            number += chunk
        os.close(read_fd)
        self.name = ":" + number.decode().strip()
        self.display = display.Display(self.name)

    def close(self):
        try:
            self.display.close()
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()

    def atom(self, name):
        return self.display.intern_atom(name)

    def toplevels(self):
        """Mapped top-level windows with their titles."""
        out = []
        for w in self.display.screen().root.query_tree().children:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                name = w.get_full_property(self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"))
                title = name.value.decode("utf-8", "replace") if name else (w.get_wm_name() or "")
                if isinstance(title, bytes):
                    title = title.decode("latin-1")
                out.append((w, title))
            except Exception:
                continue
        return out

    def wait_for_window(self, title, timeout=LOAD_TIMEOUT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for w, t in self.toplevels():
                if t == title:
                    return w
            time.sleep(0.2)
        raise Failure("no window titled %r appeared; windows: %r" % (title, [t for _, t in self.toplevels()]))

    def close_window(self, window):
        """What a window manager sends when the user clicks the close button."""
        ev = protocol.event.ClientMessage(
            window=window, client_type=self.atom("WM_PROTOCOLS"),
            data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(ev, event_mask=0)
        self.display.flush()

    def screenshot(self, ffmpeg, path, width=None, height=None):
        w, h = width or self.width, height or self.height
        subprocess.run([ffmpeg, "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "%dx%d" % (w, h),
                        "-i", self.name, "-frames:v", "1", path], check=True, timeout=STEP_TIMEOUT)

    def grey_levels(self, ffmpeg, width, height):
        """The screen's top-left area as 8-bit grey levels."""
        out = subprocess.run([ffmpeg, "-loglevel", "error", "-f", "x11grab", "-video_size", "%dx%d" % (width, height),
                              "-i", self.name, "-frames:v", "1", "-vf", "scale=64:64", "-f", "rawvideo",
                              "-pix_fmt", "gray", "-"], check=True, capture_output=True, timeout=STEP_TIMEOUT)
        return out.stdout


class App:
    """The application under the display; standard output lines are collected on a thread."""

    def __init__(self, xvfb, exe, data_home, args=()):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        # No session bus: nothing may start a file manager or a bus daemon on the test's display.
        env.update(DISPLAY=xvfb.name, GDK_BACKEND="x11", NO_AT_BRIDGE="1", XDG_DATA_HOME=data_home,
                   DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/srl-test-bus",
                   XDG_CACHE_HOME=os.path.join(data_home, "cache"))
        self.proc = subprocess.Popen([exe] + list(args), env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr.append), daemon=True).start()
        self.next_id = 1
        self.results = {}
        self.seen = []

    @staticmethod
    def _read(stream, put):
        for raw in stream:
            put(raw.decode("utf-8", "replace").rstrip("\n"))

    def _pump(self, deadline):
        """Takes one output line (False when none came before the deadline)."""
        try:
            line = self.lines.get(timeout=max(0.05, deadline - time.time()))
        except queue.Empty:
            return False
        if line.startswith("result ") or line.startswith("error "):
            kind, ident, rest = (line.split(" ", 2) + [""])[:3]
            self.results[ident] = (kind, rest)
        else:
            self.seen.append(line)
        return True

    def wait_line(self, prefix, timeout=LOAD_TIMEOUT):
        deadline = time.time() + timeout
        while True:
            for line in self.seen:
                if line.startswith(prefix):
                    self.seen.remove(line)
                    return line
            if not self._pump(deadline) and time.time() >= deadline:
                raise Failure("no line starting %r; stderr: %s" % (prefix, "\n".join(self.stderr[-20:])))

    def eval(self, script, timeout=STEP_TIMEOUT):
        """Runs the script as an async function body in the page; its JSON result, or Failure."""
        ident = str(self.next_id)
        self.next_id += 1
        self.proc.stdin.write((ident + " " + script.replace("\n", " ") + "\n").encode())
        self.proc.stdin.flush()
        deadline = time.time() + timeout
        while ident not in self.results:
            if not self._pump(deadline) and time.time() >= deadline:
                raise Failure("no answer to %r; stderr: %s" % (script, "\n".join(self.stderr[-20:])))
        kind, rest = self.results.pop(ident)
        check(kind == "result", "script failed: %s: %s" % (script, rest))
        return json.loads(rest)

    def wait_exit(self, timeout=STEP_TIMEOUT):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("the application did not end")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class DragSource:
    """The source side of an XDND drag (version 5), enough for GTK's drop target."""

    def __init__(self, xvfb):
        self.x = xvfb
        d = xvfb.display
        self.window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        d.flush()
        self.a = {n: xvfb.atom(n) for n in ["XdndAware", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus",
                                            "XdndLeave", "XdndDrop", "XdndFinished", "XdndActionCopy",
                                            "text/uri-list", "text/plain", "UTF8_STRING"]}

    def _send(self, target, kind, data):
        ev = protocol.event.ClientMessage(window=target, client_type=self.a[kind], data=(32, data + [0] * (5 - len(data))))
        target.send_event(ev, event_mask=0)
        self.x.display.flush()

    def _wait(self, kind, serve=None, timeout=STEP_TIMEOUT):
        """Waits for a client message of this kind to the source window, answering selection requests."""
        d = self.x.display
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not d.pending_events():
                select.select([d.fileno()], [], [], 0.1)
                if not d.pending_events():
                    continue
            ev = d.next_event()
            if ev.type == X.SelectionRequest and serve is not None:
                self._serve(ev, serve)
            elif ev.type == X.ClientMessage and ev.client_type == self.a[kind]:
                return ev
        raise Failure("no %s from the drop target" % kind)

    def _serve(self, req, payload):
        data, target_name = payload
        prop = req.property or req.target
        if req.target == self.a[target_name]:
            req.requestor.change_property(prop, req.target, 8, data)
        else:
            prop = X.NONE
        ev = protocol.event.SelectionNotify(time=req.time, requestor=req.requestor, selection=req.selection,
                                            target=req.target, property=prop)
        req.requestor.send_event(ev)
        self.x.display.flush()

    def hover(self, target, point, types):
        """Enters the target and moves to the point; whether the target accepts."""
        self.window.set_selection_owner(self.a["XdndSelection"], X.CurrentTime)
        type_atoms = [self.a[t] for t in types][:3]
        self._send(target, "XdndEnter", [self.window.id, 5 << 24] + type_atoms)
        self._send(target, "XdndPosition", [self.window.id, 0, (point[0] << 16) | point[1], X.CurrentTime,
                                            self.a["XdndActionCopy"]])
        status = self._wait("XdndStatus")
        return bool(status.data[1][1] & 1)

    def leave(self, target):
        self._send(target, "XdndLeave", [self.window.id])

    def drop(self, target, data, type_name):
        self._send(target, "XdndDrop", [self.window.id, 0, X.CurrentTime])
        finished = self._wait("XdndFinished", serve=(data, type_name))
        return bool(finished.data[1][1] & 1)


def window_centre(xvfb, window):
    geo = window.get_geometry()
    pos = window.translate_coords(xvfb.display.screen().root, 0, 0)
    return (-pos.x + geo.width // 2, -pos.y + geo.height // 2)


def drop_paths(xvfb, window, paths):
    """Drops the paths onto the window from an XDND drag source, as a file manager does."""
    source = DragSource(xvfb)
    check(source.hover(window, window_centre(xvfb, window), ["text/uri-list"]), "the window refused the drag")
    uris = "".join("file://" + urllib.parse.quote(p) + "\r\n" for p in paths)
    check(source.drop(window, uris.encode(), "text/uri-list"), "the window did not take the drop")


def run_tests(tests):
    """Runs the named test functions in order; prints each outcome; exit status 1 when any failed."""
    failed = 0
    for name, fn in tests:
        start = time.time()
        try:
            fn()
            print("PASS %s (%.1f s)" % (name, time.time() - start), flush=True)
        except Exception as e:  # report and go on with the next test
            failed += 1
            print("FAIL %s: %s: %s" % (name, type(e).__name__, e), flush=True)
    sys.exit(1 if failed else 0)


def temp_dir(prefix):
    path = tempfile.mkdtemp(prefix=prefix)
    return path, lambda: shutil.rmtree(path, ignore_errors=True)
