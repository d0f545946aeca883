#!/usr/bin/python3
"""The shell's services in the real window (test build driven through standard input): the page
interface, the bridge's refusals, the policy, local files, drag-and-drop, dialogs, events from another
thread, and local storage across a restart."""
import sys

sys.dont_write_bytecode = True  # keep the source tree clean

import json
import os
import shutil
import time

from e2e_support import wait_until
from windowlib import (STEP_TIMEOUT, App, DragSource, Xvfb, check, parse_build_dir, run_tests, temp_dir,
                       window_centre)

BUILD = parse_build_dir()
EXE = os.path.join(BUILD, "stillreel-window-test")
ICON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "icons", "32x32.png")

state = {}


def start(data_home):
    app = App(state["xvfb"], EXE, data_home)
    app.wait_line("ready ")
    app.wait_line("loaded stillreel://localhost/index.html")
    return app


def setup():
    state["xvfb"] = Xvfb()
    state["data"], state["cleanup_data"] = temp_dir("srl-window-data-")
    state["files"], state["cleanup_files"] = temp_dir("srl-window-files-")
    state["app"] = start(state["data"])
    state["window"] = state["xvfb"].wait_for_window("Stillreel")


def teardown():
    if "app" in state:
        state["app"].kill()
    if "xvfb" in state:
        state["xvfb"].close()
    for key in ("cleanup_data", "cleanup_files"):
        if key in state:
            state[key]()


def js(script):
    return state["app"].eval(script)


def outcome(expression):
    """A page promise settled as {ok: value} or {err: text}."""
    return js("return await (%s).then(v => ({ok: v === undefined ? null : v}), e => ({err: e}));" % expression)


def test_page_interface():
    members = js("return Object.keys(window.__stillreel).sort()")
    check(members == sorted(["invoke", "listen", "onDragDrop", "localFileUrl", "openDialog", "saveDialog",
                             "revealInFolder", "openUrl", "openPath", "appVersion", "config", "message", "ask",
                             "confirm"]), "members: %r" % members)
    config = js("return window.__stillreel.config")
    check(set(config) == {"site", "supportEmail"} and config["site"].startswith("https://"), "config: %r" % config)
    check(outcome("window.__stillreel.appVersion()") == {"ok": "0.6.0"}, "appVersion")
    check(outcome("window.__stillreel.invoke('Suggest_output', {})") == {"err": "Command Suggest_output not found"},
          "unknown command")
    check(outcome("window.__stillreel.invoke('cancel_render')") == {"ok": None}, "cancel_render answers null")
    err = outcome("window.__stillreel.invoke('suggest_output', {base: 'x'})")
    check(err == {"err": "invalid args `dir` for command `suggest_output`: command suggest_output missing required key dir"},
          "argument error: %r" % err)


def test_bridge_refuses_bad_messages():
    post = "window.webkit.messageHandlers.stillreel.postMessage(%s)"
    cases = [
        ("'{not json'", "malformed request"),
        ("'[1,2]'", "malformed request"),
        ("JSON.stringify({kind: 'command', name: 'cancel_render', args: {}})", "did not come from the page"),
        ("JSON.stringify({kind: 'command', name: 'cancel_render', key: 'guess'})", "did not come from the page"),
        ("42", "malformed request"),
        # Nested 100,000 deep: refused by the JSON layer instead of overflowing the stack.
        ("'{\"cell\":' + '{\"a\":'.repeat(100000) + '1' + '}'.repeat(100000) + '}'", "recursion limit exceeded"),
        ("'[' + '['.repeat(100000) + '1' + ']'.repeat(100000) + ']'", "recursion limit exceeded"),
    ]
    for arg, text in cases:
        answer = outcome(post % arg)
        check("ok" in answer and isinstance(answer["ok"], dict) and text in answer["ok"].get("err", ""),
              "%s answered %r" % (arg, answer))
    check(outcome("window.__stillreel.appVersion()") == {"ok": "0.6.0"}, "still answering after bad messages")


def test_withheld_operations_refused():
    for op in ["dialog:message", "dialog:confirm", "window:set_title", "window:close", "opener:open_path",
               "app:quit"]:
        answer = outcome("window.__stillreel.__call(%s, {title: 'x', path: '/tmp'})" % json.dumps(op))
        check("err" in answer and "not allowed" in answer["err"], "%s: %r" % (op, answer))
    check(js("return document.title") == "Stillreel", "the title changed")
    # alert and confirm are the message dialogs, refused like them; neither opens a blocking box.
    check(js("return window.alert('x') === undefined") is True, "alert")
    check(outcome("window.confirm('Go on?')") == {"ok": False}, "confirm")
    answer = outcome("window.__stillreel.message('x', 'Title')")
    check("err" in answer and "not allowed" in answer["err"], "message: %r" % answer)
    # Opening a path with its default program is offered by the interface but refused, in the same words.
    opened = outcome("window.__stillreel.openPath('/tmp')")
    check(opened.get("err") == answer["err"].replace("dialog:message", "opener:open_path"), "openPath: %r" % opened)
    for url in ["tel:+15551234567", "http://stillreel.example/", "https://elsewhere.example/"]:
        answer = outcome("window.__stillreel.openUrl(%s)" % json.dumps(url))
        check("err" in answer and "outside the allowed scope" in answer["err"], "%s: %r" % (url, answer))


def test_policy_enforced():
    js("""window.__violations = []; document.addEventListener('securitypolicyviolation',
        e => window.__violations.push(e.effectiveDirective || e.violatedDirective)); return 1""")
    blocked = outcome("fetch('https://elsewhere.example/data.json')")
    check("err" in blocked, "a request to another site went through: %r" % blocked)
    inline = js("""const s = document.createElement('script'); s.textContent = 'window.__inlineRan = 1';
        document.body.appendChild(s); await new Promise(r => setTimeout(r, 200)); return !!window.__inlineRan""")
    check(inline is False, "an inline script ran")
    remote = load_image("https://elsewhere.example/picture.png")
    check(remote == -1, "a remote picture showed")
    time.sleep(0.3)
    violations = js("return window.__violations")
    for directive in ("connect-src", "script-src-elem", "img-src"):
        check(directive in violations, "no %s violation reported: %r" % (directive, violations))
    data_png = load_image("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR4nGNgYAAAAAMA"
                          "ASsJTYQAAAAASUVORK5CYII=")
    check(data_png == 1, "a data: picture did not show: %r" % data_png)
    check(js("return window.isSecureContext") is True, "the page is not a secure context")


def load_image(url):
    return js("""return await new Promise(r => { const i = new Image(); i.onload = () => r(i.naturalWidth);
        i.onerror = () => r(-1); i.src = %s; })""" % json.dumps(url))


def test_local_files():
    names = ["plain.png", "with space.png", "hash#1.png", "what?.png", "100%.png", "caf\u00e9 \u65e5.png",
             "it's (1)!.png"]
    for name in names:
        path = os.path.join(state["files"], name)
        shutil.copyfile(ICON, path)
        url = js("return window.__stillreel.localFileUrl(%s)" % json.dumps(path))
        check(url.startswith("srl-file://localhost/") and " " not in url and "#" not in url and "?" not in url,
              "address %r" % url)
        width = load_image(url)
        check(width == 32, "%r did not show (%r) through %s" % (name, width, url))
    missing = load_image(js("return window.__stillreel.localFileUrl(%s)" %
                            json.dumps(os.path.join(state["files"], "gone.png"))))
    check(missing == -1, "a missing file showed")


def test_events_from_another_thread():
    js("""window.__got = []; window.__unlisten = await window.__stillreel.listen('render-progress',
          p => window.__got.push(p)); return 1""")
    app = state["app"]
    app.proc.stdin.write(b'!emit render-progress {"frame":3,"total":10}\n!emit render-other {"x":1}\n')
    app.proc.stdin.flush()
    app.wait_line("emitted render-other")
    deadline = time.time() + 30
    while js("return window.__got.length") < 1 and time.time() < deadline:
        time.sleep(0.1)
    check(js("return window.__got") == [{"frame": 3, "total": 10}], "events: %r" % js("return window.__got"))
    js("window.__unlisten(); return 1")
    app.proc.stdin.write(b'!emit render-progress {"frame":4,"total":10}\n')
    app.proc.stdin.flush()
    app.wait_line("emitted render-progress")
    time.sleep(0.5)
    check(js("return window.__got.length") == 1, "an event reached a removed listener")


def drops():
    return js("return window.__drops")


def test_drag_and_drop():
    xvfb, window = state["xvfb"], state["window"]
    js("window.__drops = []; await window.__stillreel.onDragDrop(e => window.__drops.push(e)); return 1")
    files = state["files"]
    folder = os.path.join(files, "frames folder")
    os.makedirs(folder, exist_ok=True)
    one = os.path.join(files, "shot #1.png")
    two = os.path.join(files, "caf\u00e9.png")
    for p in (one, two):
        shutil.copyfile(ICON, p)
    from urllib.parse import quote
    uris = "".join("file://" + quote(p) + "\r\n" for p in (one, two, folder)).encode()
    point = window_centre(xvfb, window)
    source = DragSource(xvfb)

    # A text drag is neither accepted nor reported.
    check(not source.hover(window, point, ["text/plain"]), "a text drag was accepted")
    source.leave(window)
    time.sleep(0.5)
    check(drops() == [], "a text drag was reported: %r" % drops())

    # Files: enter, then the drop with their absolute paths; the page stays where it is.
    check(source.hover(window, point, ["text/uri-list", "text/plain"]), "a file drag was refused")
    check(source.drop(window, uris, "text/uri-list"), "the drop was not taken")
    deadline = time.time() + 30
    while not any(e["type"] == "drop" for e in drops()) and time.time() < deadline:
        time.sleep(0.1)
    events = drops()
    check(events and events[0] == {"type": "enter", "paths": []}, "events: %r" % events)
    dropped = [e for e in events if e["type"] == "drop"]
    check(dropped == [{"type": "drop", "paths": [one, two, folder]}], "events: %r" % events)
    check(not any(e["type"] == "leave" for e in events), "a leave was reported with the drop: %r" % events)
    check(js("return location.href") == "stillreel://localhost/index.html", "the view navigated")

    # Entering and leaving without a drop.
    js("window.__drops.length = 0; return 1")
    check(source.hover(window, point, ["text/uri-list"]), "a file drag was refused")
    source.leave(window)
    deadline = time.time() + 30
    while not any(e["type"] == "leave" for e in drops()) and time.time() < deadline:
        time.sleep(0.1)
    check([e["type"] for e in drops()] == ["enter", "leave"], "events: %r" % drops())

    # Only web addresses dropped: nothing usable, reported as a leave.
    js("window.__drops.length = 0; return 1")
    source.hover(window, point, ["text/uri-list"])
    source.drop(window, b"https://example.com/a.png\r\n", "text/uri-list")
    deadline = time.time() + 30
    while not any(e["type"] == "leave" for e in drops()) and time.time() < deadline:
        time.sleep(0.1)
    check([e["type"] for e in drops()] == ["enter", "leave"], "events: %r" % drops())
    check(js("return location.href") == "stillreel://localhost/index.html", "the view navigated")


def test_reveal_in_folder_settles():
    path = os.path.join(state["files"], "revealed.png")
    shutil.copyfile(ICON, path)
    # Without a file manager the answer is a refusal text; with one, null. Either way it settles.
    answer = outcome("window.__stillreel.revealInFolder(%s)" % json.dumps(path))
    check(answer == {"ok": None} or answer.get("err", "").startswith("Can't show " + path), "answer: %r" % answer)
    answer = outcome("window.__stillreel.revealInFolder('relative.png')")
    check(answer.get("err", "").startswith("Can't show relative.png"), "relative path: %r" % answer)


def chooser():
    app = state["app"]
    app.proc.stdin.write(b"!chooser\n")
    app.proc.stdin.flush()
    return json.loads(app.wait_line("chooser ")[len("chooser "):])


def cancel_dialog(call, title):
    """Opens a dialog from the page, reads what GTK shows, cancels it; the page's answer and the dialog."""
    js("window.__dialog = %s.then(v => ({ok: v}), e => ({err: e})); return 1" % call)
    dialog = state["xvfb"].wait_for_window(title)
    # GTK reads the folder a dialog starts in after it shows the dialog; every dialog starts in one.
    shown = wait_until(lambda: (chooser() or {}).get("folder") and chooser(), "the dialog to show a folder",
                       timeout=STEP_TIMEOUT)
    state["xvfb"].close_window(dialog)
    return js("return await window.__dialog"), shown


# GtkFileChooserAction values.
OPEN, SAVE, SELECT_FOLDER = 0, 1, 2


def test_dialogs_show_the_options_and_answer_null_when_cancelled():
    answer, shown = cancel_dialog("window.__stillreel.openDialog({multiple: true, filters: [{name: 'Pictures', "
                                  "extensions: ['png', 'jpg']}, {name: 'Clips', extensions: ['mp4']}]})",
                                  "Choose files")
    check(answer == {"ok": None}, "open dialog: %r" % answer)
    check(shown["action"] == OPEN and shown["multiple"] is True, "dialog: %r" % shown)
    check(shown["filters"] == [
        {"name": "Pictures", "a.png": True, "b.PNG": True, "c.mp4": False, "d.txt": False},
        {"name": "Clips", "a.png": False, "b.PNG": False, "c.mp4": True, "d.txt": False}], "filters: %r" % shown)

    answer, shown = cancel_dialog("window.__stillreel.openDialog({directory: true, multiple: true})",
                                  "Choose folders")
    check(answer == {"ok": None}, "folder dialog: %r" % answer)
    check(shown["action"] == SELECT_FOLDER and shown["multiple"] is True, "dialog: %r" % shown)
    # Without a default path it opens in the home folder, where a typed path works, not on "Recent".
    check(shown["folder"] == os.path.expanduser("~"), "the folder dialog opened in %r" % shown["folder"])

    answer, shown = cancel_dialog("window.__stillreel.openDialog({multiple: false})", "Choose files")
    check(answer == {"ok": None} and shown["multiple"] is False, "single open dialog: %r %r" % (answer, shown))

    target = os.path.join(state["files"], "my video.mp4")
    answer, shown = cancel_dialog("window.__stillreel.saveDialog({defaultPath: %s, filters: [{name: 'MP4 video', "
                                  "extensions: ['mp4']}]})" % json.dumps(target), "Save as")
    check(answer == {"ok": None}, "save dialog: %r" % answer)
    check(shown["action"] == SAVE and shown["name"] == "my video.mp4" and shown["folder"] == state["files"],
          "save dialog: %r" % shown)
    check([f["name"] for f in shown["filters"]] == ["MP4 video"] and shown["filters"][0]["c.mp4"], "filters: %r" % shown)

    check(outcome("window.__stillreel.openDialog({multiple: 'yes'})")["err"].startswith(
        "invalid argument `multiple`"), "bad dialog options were not refused")
    check(chooser() is None, "a dialog is still open")


def test_local_storage_survives_restart():
    js("localStorage.setItem('srl.window-test', 'kept'); return 1")
    app = state["app"]
    state["xvfb"].close_window(state["window"])
    code = app.wait_exit()
    check(code == 0, "exit code %d" % code)
    state["app"] = start(state["data"])
    state["window"] = state["xvfb"].wait_for_window("Stillreel")
    check(js("return localStorage.getItem('srl.window-test')") == "kept", "local storage was lost")


try:
    setup()
    run_tests([
        ("page interface and commands", test_page_interface),
        ("malformed bridge messages answered with an error", test_bridge_refuses_bad_messages),
        ("withheld operations and out-of-scope URLs refused", test_withheld_operations_refused),
        ("content-security policy enforced", test_policy_enforced),
        ("local files shown by address", test_local_files),
        ("events from another thread reach listeners", test_events_from_another_thread),
        ("drag-and-drop reported with paths, no navigation", test_drag_and_drop),
        ("dialogs show the page's options, answer null when cancelled",
         test_dialogs_show_the_options_and_answer_null_when_cancelled),
        ("reveal in folder answers", test_reveal_in_folder_settles),
        ("local storage survives a restart", test_local_storage_survives_restart),
    ])
finally:
    teardown()
