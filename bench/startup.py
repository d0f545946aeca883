#!/usr/bin/python3
"""Start-up of the built application under a private Xvfb: from starting the process to the page's
first paint on screen (the heading drawn in the window), and the resident memory once idle.
Absolute figures, one per line; asserts nothing.

    /usr/bin/python3 bench/startup.py BUILD_DIR [rounds=7]
"""
import os
import statistics
import sys
import shutil
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "tests", "window"))

from Xlib import X  # noqa: E402

from windowlib import App, Xvfb  # noqa: E402

IDLE_SECONDS = 6  # past the page's own delayed start-up work (its update check waits 4 s)
HEADING = (0, 0, 200, 60)  # x, y, width, height: where the page's heading "Stillreel" is drawn


def heading_drawn(xvfb):
    """The heading area holds drawn text (many shades), not the bare window background."""
    x, y, w, h = HEADING
    data = xvfb.display.screen().root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data
    shades = {data[i:i + 4] for i in range(0, len(data), 4)}
    return len(shades) > 8


def memory_kib(pid, key):
    """A field of /proc/PID/status or smaps_rollup in KiB (0 when the process is gone)."""
    for name in ("status", "smaps_rollup"):
        try:
            with open("/proc/%d/%s" % (pid, name)) as f:
                for line in f:
                    if line.startswith(key + ":"):
                        return int(line.split()[1])
        except OSError:
            pass
    return 0


def running(pid):
    """The process exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return False
    return text[text.rfind(")") + 2:].split()[0] not in ("Z", "X")


def descendants(pid):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                text = f.read()
        except OSError:
            continue
        parent = int(text[text.rfind(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(name))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def one_start(xvfb, exe, measure_memory):
    data = tempfile.mkdtemp(prefix="srl-bench-data-")
    start = time.monotonic()
    app = App(xvfb, exe, data)
    try:
        deadline = start + 120
        while not heading_drawn(xvfb):
            if time.monotonic() > deadline or app.proc.poll() is not None:
                raise SystemExit("the page never drew: %s" % "\n".join(app.stderr[-10:]))
            time.sleep(0.005)
        painted = (time.monotonic() - start) * 1000
        memory = None
        if measure_memory:
            time.sleep(IDLE_SECONDS)
            pids = descendants(app.proc.pid)
            memory = (memory_kib(app.proc.pid, "VmRSS"), sum(memory_kib(p, "Pss") for p in pids), len(pids))
        return painted, memory
    finally:
        # Closed as a user closes it; the web-view processes end after it, and only then is their
        # data folder removed (they write to it until they go).
        family = descendants(app.proc.pid)
        windows = [w for w, title in xvfb.toplevels() if title == "Stillreel"]
        if windows:
            xvfb.close_window(windows[0])
        try:
            app.proc.wait(timeout=30)
        except Exception:
            app.kill()
        deadline = time.monotonic() + 30
        while any(running(p) for p in family) and time.monotonic() < deadline:
            time.sleep(0.05)
        shutil.rmtree(data, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    exe = os.path.join(build, "stillreel")
    xvfb = Xvfb()
    try:
        one_start(xvfb, exe, False)  # warm-up: the first start also pays for a cold file cache
        times = []
        memory = None
        for r in range(rounds):
            painted, m = one_start(xvfb, exe, r == rounds - 1)
            times.append(painted)
            memory = m or memory
    finally:
        xvfb.close()
    print("startup_first_paint_ms %.0f (median of %d starts; min %.0f, max %.0f)"
          % (statistics.median(times), rounds, min(times), max(times)))
    rss, pss, count = memory
    print("startup_idle_rss_native_mib %.1f" % (rss / 1024))
    print("startup_idle_pss_all_processes_mib %.1f (the native process and its %d web-view processes)"
          % (pss / 1024, count - 1))


if __name__ == "__main__":
    main()
