#!/usr/bin/python3
"""The update check's and the problem reports' settings and clipboard in the real application window:
the page's config is the build's setting, the content-security policy lets the page reach that site and
nothing else, and "No email program? Copy the report instead." puts the report on the X clipboard when the
user clicks it. Run by extras_window.test.js with Debian's /usr/bin/python3 (python3-xlib)."""
import json
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "tests", "window"))

from Xlib import X  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

from windowlib import (LOAD_TIMEOUT, STEP_TIMEOUT, App, Failure, Xvfb, check, parse_build_dir,  # noqa: E402
                       run_tests, temp_dir)

BUILD = parse_build_dir()


def built_settings():
    with open(os.path.join(BUILD, "generated", "build_settings.hpp"), encoding="utf-8") as f:
        text = f.read()
    site = re.search(r'#define SRL_BUILD_SITE "([^"]*)"', text).group(1)
    email = re.search(r'#define SRL_BUILD_SUPPORT_EMAIL "([^"]*)"', text).group(1)
    return {"site": site, "supportEmail": email}


def start():
    xvfb = Xvfb()
    data, cleanup = temp_dir("srl-extras-window-")
    app = App(xvfb, os.path.join(BUILD, "stillreel-window-test"), data)
    window = xvfb.wait_for_window("Stillreel")
    app.wait_line("loaded", LOAD_TIMEOUT)

    def stop():
        app.kill()
        xvfb.close()
        cleanup()

    return xvfb, app, window, stop


def wait_for(app, script, what):
    deadline = time.time() + STEP_TIMEOUT
    while True:
        value = app.eval(script)
        if value:
            return value
        check(time.time() < deadline, "timed out waiting for " + what)
        time.sleep(0.2)


def click(xvfb, window, app, selector):
    """A real pointer click (XTest) on the centre of the element: a fresh user action for the page."""
    box = app.eval("const r = document.querySelector(%s).getBoundingClientRect();"
                   "return [r.left + r.width / 2, r.top + r.height / 2];" % json.dumps(selector))
    d = xvfb.display
    origin = window.translate_coords(d.screen().root, 0, 0)
    x, y = int(-origin.x + box[0]), int(-origin.y + box[1])
    xtest.fake_input(d, X.MotionNotify, x=x, y=y)
    d.sync()
    time.sleep(0.1)
    xtest.fake_input(d, X.ButtonPress, 1)
    xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()


def read_clipboard(xvfb):
    """The CLIPBOARD selection as UTF-8 text, None when nobody owns it."""
    d = xvfb.display
    clipboard, utf8, prop = xvfb.atom("CLIPBOARD"), xvfb.atom("UTF8_STRING"), xvfb.atom("SRL_EXTRAS_CLIP")
    if d.get_selection_owner(clipboard) == X.NONE:
        return None
    w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    try:
        w.convert_selection(clipboard, utf8, prop, X.CurrentTime)
        d.flush()
        deadline = time.time() + STEP_TIMEOUT
        while time.time() < deadline:
            while d.pending_events():
                ev = d.next_event()
                if ev.type == X.SelectionNotify and ev.requestor == w:
                    if ev.property == X.NONE:
                        return None
                    got = w.get_full_property(prop, X.AnyPropertyType, sizehint=10000000)
                    return got.value.decode("utf-8") if got else None
            time.sleep(0.05)
        raise Failure("no answer from the clipboard's owner")
    finally:
        w.destroy()
        d.flush()


def test_config_and_policy():
    xvfb, app, window, stop = start()
    try:
        settings = built_settings()
        config = app.eval("return window.__stillreel.config;")
        check(config == settings, "page config %r, build setting %r" % (config, settings))
        # The policy: a request to the configured site is allowed (it may still fail without a
        # network), one to any other origin is refused.
        result = app.eval("""
            const blocked = [];
            document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.blockedURI));
            const attempt = (url) => Promise.race([
              fetch(url, {cache: 'no-store'}).then(() => 'answered', () => 'failed'),
              new Promise((r) => setTimeout(() => r('pending'), 3000))]);
            const site = await attempt(window.__stillreel.config.site + '/version.json');
            const other = await attempt('https://elsewhere.invalid/version.json');
            await new Promise((r) => setTimeout(r, 200));
            return {blocked, site, other};""")
        check(any("elsewhere.invalid" in b for b in result["blocked"]), "another origin was not refused: %r" % result)
        host = settings["site"].split("//", 1)[1]
        check(not any(host in b for b in result["blocked"]), "the configured site was refused: %r" % result)
        check(result["other"] == "failed", "a refused request did not fail: %r" % result)
    finally:
        stop()


def copy_report(fallback):
    xvfb, app, window, stop = start()
    try:
        if fallback:
            # The page's copy command alone, as when the web view refuses the clipboard write.
            app.eval("navigator.clipboard.writeText = () => Promise.reject(new Error('refused')); return 1;")
        else:
            # Without a user action first: what the web view does with the page's clipboard write.
            unprompted = app.eval("""
                if (!navigator.clipboard) return 'no clipboard object';
                try { await navigator.clipboard.writeText('unprompted'); return 'written'; }
                catch (e) { return 'refused: ' + e.name; }""")
            print("clipboard write without a user action: " + unprompted, flush=True)

        click(xvfb, window, app, "#report-bug")
        wait_for(app, "return !!document.querySelector('.fb-prev');", "the report dialog")
        preview = app.eval("return document.querySelector('.fb-prev').value;")
        click(xvfb, window, app, ".modal-card .hint button.link")
        banner = wait_for(app, "const b = document.querySelector('.upd-banner span'); return b && b.textContent;",
                          "a banner")
        check(banner == "Report copied", "banner %r after the copy link" % banner)
        text = read_clipboard(xvfb)
        # The copy is made at the click, so only its time stamp may differ from the preview's.
        stamp = re.compile(r"^Time: .*$", re.M)
        check(text is not None and stamp.sub("", text) == stamp.sub("", preview),
              "clipboard holds %r, expected the preview" % (text[:200] if text else text))
    finally:
        stop()


if __name__ == "__main__":
    run_tests([("config_and_policy", test_config_and_policy),
               ("copy_report_to_clipboard", lambda: copy_report(False)),
               ("copy_report_with_the_copy_command", lambda: copy_report(True))])
