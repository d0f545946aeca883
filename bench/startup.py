#!/usr/bin/python3
"""Start-up of the built application against the toolkit's floor, a minimal WebKitGTK window (one
560 x 880 window, one web view, one heading loaded from a string; BUILD/minimal_window), both under
one private Xvfb. Each round starts both, in alternating order, so a busy machine weighs on both alike.

First paint: from starting the process to its heading being drawn on screen. Idle memory: the
proportional set size (PSS) of the process and every process under it (the web views' own), once
idle. Prints the ratio of the medians for both; asserts nothing. PSS shares a library's pages among
every process on the machine that maps them, so other WebKit programs running meanwhile lower it; the
private memory (USS) beside it does not depend on them.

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
HEADING = (0, 0, 200, 60)  # x, y, width, height: where both windows draw their heading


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


class Program:
    """One program to start: its command line and its window's title; its figures pile up here."""

    def __init__(self, name, argv, title):
        self.name, self.argv, self.title = name, argv, title
        self.paint_ms, self.pss_kib, self.uss_kib, self.rss_kib, self.processes = [], [], [], [], 0


def one_start(xvfb, program, measure_memory=True):
    data = tempfile.mkdtemp(prefix="srl-bench-data-")
    start = time.monotonic()
    app = App(xvfb, program.argv[0], data, program.argv[1:])
    try:
        deadline = start + 120
        while not heading_drawn(xvfb):
            if time.monotonic() > deadline or app.proc.poll() is not None:
                raise SystemExit("%s never drew: %s" % (program.name, "\n".join(app.stderr[-10:])))
            time.sleep(0.005)
        painted = (time.monotonic() - start) * 1000
        if measure_memory:
            time.sleep(IDLE_SECONDS)
            pids = descendants(app.proc.pid)
            program.pss_kib.append(sum(memory_kib(p, "Pss") for p in pids))
            program.uss_kib.append(sum(memory_kib(p, "Private_Clean") + memory_kib(p, "Private_Dirty")
                                       for p in pids))
            program.rss_kib.append(memory_kib(app.proc.pid, "VmRSS"))
            program.processes = len(pids)
        return painted
    finally:
        # Closed as a user closes it; the web-view processes end after it, and only then is their
        # data folder removed (they write to it until they go).
        family = descendants(app.proc.pid)
        windows = [w for w, title in xvfb.toplevels() if title == program.title]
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


def measure(programs, rounds):
    """Warms both up (a cold file cache), then starts each once per round, alternating who goes first."""
    xvfb = Xvfb()
    try:
        for p in programs:
            one_start(xvfb, p, False)
        for r in range(rounds):
            for p in (programs if r % 2 == 0 else programs[::-1]):
                p.paint_ms.append(one_start(xvfb, p))
                print("round %d: %s painted after %.0f ms, %.1f MiB" % (r + 1, p.name, p.paint_ms[-1],
                                                                       p.pss_kib[-1] / 1024), flush=True)
    finally:
        xvfb.close()


def spread(values, scale=1.0, digits=0):
    return "%.*f-%.*f" % (digits, min(values) * scale, digits, max(values) * scale)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    app = Program("stillreel", [os.path.join(build, "stillreel")], "Stillreel")
    floor = Program("minimal window", [os.path.join(build, "minimal_window")], "Minimal window")
    measure([app, floor], rounds)

    paint = statistics.median(app.paint_ms), statistics.median(floor.paint_ms)
    pss = statistics.median(app.pss_kib) / 1024, statistics.median(floor.pss_kib) / 1024
    print("startup_first_paint_ratio %.2f (%.0f ms / %.0f ms, medians of %d starts each, side by side;"
          " stillreel %s ms, minimal window %s ms)"
          % (paint[0] / paint[1], paint[0], paint[1], rounds, spread(app.paint_ms), spread(floor.paint_ms)))
    print("startup_idle_pss_ratio %.2f (%.1f MiB / %.1f MiB, the process and its %d web-view processes"
          " against %d; stillreel %s MiB, minimal window %s MiB)"
          % (pss[0] / pss[1], pss[0], pss[1], app.processes - 1, floor.processes - 1,
             spread(app.pss_kib, 1 / 1024, 1), spread(floor.pss_kib, 1 / 1024, 1)))
    uss = statistics.median(app.uss_kib) / 1024, statistics.median(floor.uss_kib) / 1024
    print("startup_idle_uss_ratio %.2f (%.1f MiB / %.1f MiB, private memory of the same processes)"
          % (uss[0] / uss[1], uss[0], uss[1]))
    print("startup_idle_rss_native_mib %.1f (minimal window %.1f)"
          % (statistics.median(app.rss_kib) / 1024, statistics.median(floor.rss_kib) / 1024))


if __name__ == "__main__":
    main()
