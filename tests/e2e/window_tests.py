"""End-to-end tests of the program's window, asset server, command channel and tray.

    /usr/bin/python3 window_tests.py --binary <path to veltra> <case>
"""

import argparse
import http.server
import json
import os
import shlex
import subprocess
import sys
import threading
import time

from harness import (ORIGIN, Environment, Session, TrayIcon, capture_screen, check,
                     close_window_like_a_window_manager, http_get, run_one_case, wait_for)


HERE = os.path.dirname(os.path.abspath(__file__))


def page_loads_from_the_asset_server(env):
    session = Session(env)
    session.wait_loaded()
    check(session.url() == ORIGIN + "/", f"unexpected URL {session.url()}")
    check(session.execute("return document.title") == "Veltra", "title")
    check(session.execute("return !!document.getElementById('root')"), "no #root element")
    boot = session.execute("return window.veltra.boot")
    check(boot["version"] == "0.8.11" and boot["appId"] and boot["settings"] == {}, f"boot snapshot {boot}")

    response, body = http_get("/")
    check(response.status == 200, f"status {response.status}")
    check(response.getheader("Content-Type") == "text/html; charset=utf-8", "content type of the entry document")
    policy = response.getheader("Content-Security-Policy") or ""
    check(policy.startswith("default-src 'self'; connect-src 'self'"), f"policy {policy!r}")
    check(b'id="root"' in body, "entry document body")
    response, _ = http_get("/veltra.svg")
    check(response.getheader("Content-Type") == "image/svg+xml", "svg type")
    check(response.getheader("Content-Security-Policy") is None, "policy only on HTML")
    response, _ = http_get("/", method="POST")
    check(response.status == 405, "POST is refused")
    session.end()


def unknown_path_returns_the_entry_document(env):
    session = Session(env)
    session.wait_loaded()
    _, entry = http_get("/")
    for path in ("/chat/alice@example.org", "/settings/", "/../../../etc/passwd", "/assets/nothing.js"):
        response, body = http_get(path)
        check(response.status == 200 and body == entry, f"{path} did not return the entry document")
    session.command("POST", "/url", {"url": ORIGIN + "/chat/some-route"})
    session.wait_loaded()
    check(session.execute("return !!document.getElementById('root') && typeof window.veltra"), "route reload")
    session.end()


def command_round_trip(env):
    session = Session(env)
    session.wait_loaded()
    marker = f"e2e marker {time.time()}"
    check(session.invoke("log_webview", {"level": "log", "message": marker}) == ["ok", None], "log_webview answer")
    check(session.invoke("log_webview", {"level": "error", "message": marker + " error"}) == ["ok", None], "error")
    wait_for(lambda: f"[webview] {marker}\n" in env.read("stdout.txt"), 5, "the line on standard output")
    wait_for(lambda: f"[webview:error] {marker} error\n" in env.read("stderr.txt"), 5, "the line on standard error")

    check(session.invoke("app_version") == ["ok", "0.8.11"], "app_version")
    # Host events reach listeners registered in the page; unlisten stops them.
    session.execute("window.__events = []; window.__unlisten = window.veltra.listen('settings-changed',"
                    " (payload) => window.__events.push(payload));")
    check(session.invoke("settings_set", {"key": "veltra.theme", "value": "light"}) == ["ok", None], "settings_set")
    wait_for(lambda: session.execute("return window.__events") == [{"key": "veltra.theme", "value": "light"}], 5,
             "the settings-changed event")
    session.execute("window.__unlisten();")
    check(session.invoke("settings_set", {"key": "veltra.ownPresence", "value": {"status": "away"}}) == ["ok", None],
          "settings_set object")
    time.sleep(0.3)
    check(len(session.execute("return window.__events")) == 1, "an unlistened callback still ran")
    check(session.invoke("settings_get", {"key": "veltra.theme"}) == ["ok", "light"], "settings_get")
    # The next document starts with the new snapshot.
    session.command("POST", "/refresh", {})
    session.wait_loaded()
    check(session.execute("return window.veltra.boot.settings['veltra.theme']") == "light", "boot snapshot refresh")
    check(session.invoke("window_show") == ["ok", None], "window_show")
    session.end()


def bad_calls_are_refused(env):
    session = Session(env)
    session.wait_loaded()
    cases = [
        ("log_webview", {"message": "x"},
         'invalid argument "level" of command "log_webview": missing required argument'),
        ("log_webview", {"level": 3, "message": "x"},
         'invalid argument "level" of command "log_webview": expected a string'),
        ("settings_get", {"key": 1}, 'invalid argument "key" of command "settings_get": expected a string'),
        # The count comes from the core now: nothing offers or grants the command any more.
        ("set_unread_count", {"count": 3},
         f'command "set_unread_count" not allowed for window "main" at origin "{ORIGIN}"'),
        ("notif_send", {"title": "t", "jid": "a@b"},
         'invalid argument "body" of command "notif_send": missing required argument'),
        ("sql_execute", {"query": "DROP TABLE messages"},
         f'command "sql_execute" not allowed for window "main" at origin "{ORIGIN}"'),
    ]
    for command, arguments, error in cases:
        answer = session.invoke(command, arguments)
        check(answer == ["error", error], f"{command} {arguments}: {answer}")
    session.end()


class _CountingHandler(http.server.BaseHTTPRequestHandler):
    hits = 0

    def do_GET(self):  # noqa: N802 (http.server naming)
        type(self).hits += 1
        body = b"<html><body><script>window.parent.postMessage('hi', '*')</script></body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def other_origins_and_subframes_reach_no_command(env):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _CountingHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    foreign = f"http://127.0.0.1:{server.server_address[1]}/"
    try:
        session = Session(env)
        session.wait_loaded()
        # The page's own world never sees the handler; only the relay does.
        check(session.execute("return typeof (window.webkit && window.webkit.messageHandlers"
                              " && window.webkit.messageHandlers.veltra)") == "undefined", "handler in page world")
        # Same-origin-looking subframes get neither the relay nor the handler.
        frames = session.execute(
            "const frame = document.createElement('iframe'); frame.srcdoc = '<p>x</p>';"
            "document.body.appendChild(frame);"
            "const blank = document.createElement('iframe'); document.body.appendChild(blank);"
            "return [typeof blank.contentWindow.veltra,"
            " typeof (blank.contentWindow.webkit && blank.contentWindow.webkit.messageHandlers"
            " && blank.contentWindow.webkit.messageHandlers.veltra)]")
        check(frames == ["undefined", "undefined"], f"subframe sees the channel: {frames}")
        # A subframe from another origin is never loaded, nor is a top-level page from one.
        session.execute(f"const f = document.createElement('iframe'); f.src = {foreign!r};"
                        "document.body.appendChild(f);")
        session.execute(f"window.location.href = {foreign!r};")
        time.sleep(1.5)
        check(_CountingHandler.hits == 0, "the foreign origin was contacted")
        check("[host] navigation refused to origin http://127.0.0.1:" in env.read("stdout.txt"),
              "the navigation allowlist did not refuse the top-level navigation")
        check(session.url().startswith(ORIGIN + "/"), f"the window left its origin: {session.url()}")
        check(session.invoke("app_version") == ["ok", "0.8.11"], "the page still works")
        session.end()
    finally:
        server.shutdown()


def links_open_on_the_desktop_and_media_is_granted(env):
    env.install_fake_browser()
    session = Session(env)
    session.wait_loaded()
    session.execute(
        "document.body.insertAdjacentHTML('beforeend',"
        " '<a id=\"web\" href=\"https://example.org/e2e?q=1\" target=\"_blank\">web</a> '"
        " + '<a id=\"mail\" href=\"mailto:alice@example.org\" target=\"_blank\">mail</a> '"
        " + '<a id=\"ftp\" href=\"ftp://example.org/file\" target=\"_blank\">ftp</a> '"
        " + '<a id=\"same\" href=\"https://example.org/same-window\">same</a>');")

    def click(element_id):
        element = session.command("POST", "/element", {"using": "css selector", "value": f"#{element_id}"})
        session.command("POST", f"/element/{list(element.values())[0]}/click", {})

    click("web")
    click("mail")
    wait_for(lambda: "https://example.org/e2e?q=1\nmailto:alice@example.org\n" == env.read("opened-links.txt"), 10,
             "the desktop handler to receive the links")
    click("ftp")
    click("same")
    time.sleep(1.5)
    opened = env.read("opened-links.txt")
    check("ftp:" not in opened and "same-window" not in opened, f"opened {opened!r}")
    check(session.url().startswith(ORIGIN + "/"), f"the window navigated away: {session.url()}")

    # Microphone and camera are granted without a prompt (WebKit's fake devices in this mode).
    answer = session.execute_async(
        "const done = arguments[0];"
        "navigator.mediaDevices.getUserMedia({audio: true, video: true}).then("
        " (stream) => { const kinds = stream.getTracks().map((t) => t.kind).sort();"
        "   stream.getTracks().forEach((t) => t.stop()); done(['ok', kinds]); },"
        " (error) => done(['error', String(error)]));")
    check(answer == ["ok", ["audio", "video"]], f"getUserMedia: {answer}")
    session.end()


def a_second_start_hands_over_and_a_port_held_elsewhere_stops_it(env):
    session = Session(env)
    session.wait_loaded()
    # Another start of the same installation gives its request to the running one and ends.
    second = env.spawn([env.binary], "second-stdout.txt", "second-stderr.txt")
    check(second.wait(timeout=20) == 0, "the second start failed: " + env.read("second-stderr.txt"))
    check("handed over to the running Veltra" in env.read("second-stdout.txt"), env.read("second-stdout.txt"))
    check(session.invoke("app_version") == ["ok", "0.8.11"], "the first instance was disturbed")

    # A link that names no contact is refused before anything starts.
    bad = env.spawn([env.binary, "xmpp:example.org"], "bad-stdout.txt", "bad-stderr.txt")
    check(bad.wait(timeout=20) == 2, "a bad link was accepted")
    check("names a server, not a contact" in env.read("bad-stderr.txt"), env.read("bad-stderr.txt"))

    # Another installation (its own folders) finds the port taken by a program it cannot talk to.
    other_root = env.output_path("other-installation")
    other = dict(env.env)
    for name in ("XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        other[name] = os.path.join(other_root, name.lower())
        os.makedirs(other[name], mode=0o700, exist_ok=True)
    with open(env.output_path("third-stderr.txt"), "wb") as err:
        third = subprocess.run([env.binary], env=other, stdout=subprocess.DEVNULL, stderr=err,
                               stdin=subprocess.DEVNULL, timeout=30)
    check(third.returncode != 0, "the third start did not fail")
    check("Unable to spawn server" in env.read("third-stderr.txt"), env.read("third-stderr.txt"))
    check(session.invoke("app_version") == ["ok", "0.8.11"], "the first instance was disturbed")
    session.end()


def close_hides_and_the_tray_brings_the_window_back(env):
    env.start_tray_host()
    time.sleep(0.5)
    session = Session(env)
    session.wait_loaded()
    wait_for(lambda: "[tray] icon embedded in the notification area" in env.read("stdout.txt"), 10,
             "the icon to embed in the tray host")
    tray = TrayIcon(env.env["DISPLAY"])
    try:
        session.execute("window.__e2eState = 'kept';")
        check(session.execute("return document.visibilityState") == "visible", "visible at start")
        # An endless animation the page might show; the window's own rules must pause it while hidden.
        session.execute(
            "const style = document.createElement('style');"
            "style.textContent = '@keyframes e2e-spin { to { transform: rotate(1turn); } }"
            " #e2e-spinner { animation: e2e-spin 1s linear infinite; }';"
            "document.head.appendChild(style);"
            "document.body.insertAdjacentHTML('beforeend', '<div id=\"e2e-spinner\">*</div>');")
        spinner = ("const spinner = document.getElementById('e2e-spinner');"
                   "return [document.documentElement.classList.contains('window-hidden'),"
                   " getComputedStyle(spinner).animationPlayState,"
                   " spinner.getAnimations().map((a) => a.playState).join()];")
        check(session.execute(spinner) == [False, "running", "running"], "the spinner does not run at start")
        # The menu as it shows, saved once for the documentation.
        tray.pointer.click_window(tray.icon, 3)
        wait_for(lambda: tray.menus(), 5, "the tray menu")
        folder = os.environ.get("VELTRA_SCREENSHOT_DIR") or env.root
        os.makedirs(folder, exist_ok=True)
        capture_screen(env.env["DISPLAY"], os.path.join(folder, "tray-menu.png"))
        subprocess.run(["xdotool", "key", "Escape"], env=env.env)
        wait_for(lambda: not tray.menus(), 5, "the tray menu to close")
        ways_back = (("Show Veltra", lambda: tray.choose(0)), ("left click", tray.left_click),
                     ("double click", tray.double_click))
        for name, bring_back in ways_back:
            close_window_like_a_window_manager(env.env["DISPLAY"], "Veltra")
            wait_for(lambda: session.execute("return document.visibilityState") == "hidden", 5, "the window to hide")
            wait_for(lambda: session.execute(spinner) == [True, "paused", "paused"], 5,
                     "the animation to pause while hidden")
            check(session.invoke("app_version") == ["ok", "0.8.11"], "the program stopped with its window")
            bring_back()
            wait_for(lambda: session.execute("return document.visibilityState") == "visible", 5,
                     f"{name} to show the window")
            wait_for(lambda: session.execute(spinner) == [False, "running", "running"], 5,
                     f"the animation to run again after {name}")
            check(session.execute("return window.__e2eState") == "kept", "the page was reloaded")
            if name == "left click":
                time.sleep(0.3)
                check(not tray.menus(), "a left click opened the menu")
    finally:
        tray.close()
    session.end()


def tray_log(env, kind):
    try:
        with open(env.output_path("tray.jsonl")) as f:
            entries = [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []
    return [e for e in entries if e["kind"] == kind]


def tell_the_panel(env, command):
    with open(env.output_path("tray.jsonl") + ".commands", "a") as f:
        f.write(command + "\n")


def a_status_notifier_panel_is_preferred_and_its_menu_works(env):
    """With both a panel's status notifier watcher and an XEmbed tray on the desktop, the icon goes to the
    panel only; its menu and a click on it bring the window back, and "Quit Veltra" ends the program."""
    env.start_tray_host()
    env.env["VELTRA_E2E_TRAY_LOG"] = env.output_path("tray.jsonl")
    session = Session(env, wrapper=[os.path.join(HERE, "session_keyring.sh")])
    session.wait_loaded()
    item = wait_for(lambda: tray_log(env, "item"), 10, "the panel to read the icon")[0]
    check(item["menu"] == ["Show Veltra", "Quit Veltra"] and item["title"] == "Veltra", f"the item: {item}")
    check("[tray] the icon is a StatusNotifierItem icon" in env.read("stdout.txt"), "not a status notifier item")
    time.sleep(0.5)
    check("[tray] icon embedded" not in env.read("stdout.txt"), "the XEmbed icon was shown as well")
    session.execute("window.__e2eState = 'kept';")
    for name, command in (("Show Veltra", "menu Show Veltra"), ("a click on the icon", "activate")):
        close_window_like_a_window_manager(env.env["DISPLAY"], "Veltra")
        wait_for(lambda: session.execute("return document.visibilityState") == "hidden", 5, "the window to hide")
        tell_the_panel(env, command)
        wait_for(lambda: session.execute("return document.visibilityState") == "visible", 5,
                 f"{name} to show the window")
        check(session.execute("return window.__e2eState") == "kept", "the page was reloaded")
    tell_the_panel(env, "menu Quit Veltra")
    wait_for(lambda: "[host] started" in env.read("stdout.txt") and not program_running(env), 15,
             "the program to end")


def program_running(env):
    for pid in env.programs_of_this_run():
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "veltra":
                    return True
        except OSError:
            pass
    return False


def x_property(env, *arguments):
    return subprocess.run(["xprop", *arguments], env=env.env, capture_output=True, text=True).stdout


def without_any_tray_closing_minimises(env):
    """No panel and no notification area: closing must leave a way back, so the window is minimised to the
    window manager's list, from where it comes back."""
    wait_for(lambda: "window id" in x_property(env, "-root", "_NET_SUPPORTING_WM_CHECK"), 10,
             "the window manager to start")
    session = Session(env)
    session.wait_loaded()
    check("[tray] no notification area on this desktop" in env.read("stdout.txt") or
          "[tray] the icon is a XEmbed icon" in env.read("stdout.txt"), "the tray's kind is not logged")
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Veltra$"], env=env.env,
                            capture_output=True, text=True).stdout.split()
    check(window, "no window titled Veltra")
    wait_for(lambda: "Normal" in x_property(env, "-id", window[-1], "WM_STATE"), 10, "the window to be managed")
    # Closed the way a person does: the window manager's Alt+F4 on the focused window.
    subprocess.run(["xdotool", "windowactivate", "--sync", window[-1]], env=env.env, capture_output=True)
    subprocess.run(["xdotool", "key", "alt+F4"], env=env.env, capture_output=True)
    wait_for(lambda: "minimised instead of hidden" in env.read("stdout.txt"), 5, "the window to be minimised")
    wait_for(lambda: session.execute("return document.visibilityState") == "hidden", 5, "the page to be told")
    states = x_property(env, "-id", window[-1], "WM_STATE")
    check("Iconic" in states, f"not minimised: {states}")
    # The window manager's list (a taskbar) brings it back.
    subprocess.run(["xdotool", "windowactivate", window[-1]], env=env.env, capture_output=True)
    wait_for(lambda: session.execute("return document.visibilityState") == "visible", 5, "the window to come back")
    session.end()


def the_page_follows_the_desktop_theme_until_a_theme_is_chosen(env):
    env.env["VELTRA_E2E_PORTAL_LOG"] = env.output_path("portal")
    env.env["VELTRA_E2E_COLOR_SCHEME"] = "2"
    session = Session(env, wrapper=[os.path.join(HERE, "session_keyring.sh")])
    session.wait_loaded()

    def shown():
        return session.execute("const c = document.body.classList;"
                               "return [c.contains('dark') ? 'dark' : c.contains('light') ? 'light' : null,"
                               " document.documentElement.style.colorScheme];")

    def desktop_switches_to(scheme):
        with open(env.output_path("portal") + ".commands", "a") as f:
            f.write(f"color-scheme {scheme}\n")

    wait_for(lambda: shown() == ["light", "light"], 10, "the desktop's light theme at start")
    desktop_switches_to(1)
    wait_for(lambda: shown() == ["dark", "dark"], 10, "the desktop's switch to dark, live")
    # A theme of the user's own holds whatever the desktop does, until they hand back to the desktop.
    check(session.invoke("settings_set", {"key": "veltra.theme", "value": "light"})[0] == "ok", "settings_set")
    wait_for(lambda: shown() == ["light", "light"], 10, "the chosen theme")
    desktop_switches_to(2)
    desktop_switches_to(1)
    time.sleep(0.5)
    check(shown() == ["light", "light"], "the desktop overrode the user's choice")
    check(session.invoke("settings_set", {"key": "veltra.theme", "value": "system"})[0] == "ok", "settings_set")
    wait_for(lambda: shown() == ["dark", "dark"], 10, "the desktop's theme again")
    # A new page (a reload) starts from the preference as it is now.
    desktop_switches_to(2)
    wait_for(lambda: shown() == ["light", "light"], 10, "the switch back to light")
    session.execute("location.reload()")
    session.wait_loaded()
    wait_for(lambda: shown() == ["light", "light"], 10, "the light theme after a reload")
    session.end()


def starting_with_the_session_starts_hidden_in_the_tray(env):
    """The setting writes the desktop's autostart entry (and takes it away); the program started as that
    entry says shows only its tray icon, and the tray brings the window."""
    env.env["VELTRA_E2E_TRAY_LOG"] = env.output_path("tray.jsonl")
    keyring = os.path.join(HERE, "session_keyring.sh")
    session = Session(env, wrapper=[keyring])
    session.wait_loaded()
    app_id = session.execute("return window.veltra.boot.appId")
    entry = os.path.join(env.env["XDG_CONFIG_HOME"], "autostart", f"{app_id}.desktop")
    for value, present in ((True, True), (False, False), (True, True)):
        check(session.invoke("settings_set", {"key": "veltra.startWithSession", "value": value})[0] == "ok",
              "settings_set")
        wait_for(lambda: os.path.exists(entry) == present, 5, f"the autostart entry {'written' if present else 'gone'}")
    session.end()
    wait_for(lambda: not program_running(env), 15, "the first program to end")

    with open(entry) as f:
        exec_line = next(line for line in f.read().splitlines() if line.startswith("Exec="))[len("Exec="):]
    command = shlex.split(exec_line)
    check(command == [os.path.realpath(env.binary), "--start-hidden"], f"the entry starts {command}")
    program = env.spawn([keyring, *command], "hidden-stdout.txt", "hidden-stderr.txt")
    wait_for(lambda: "[host] page loaded" in env.read("hidden-stdout.txt"), 20, "the hidden start")
    wait_for(lambda: tray_log(env, "item"), 10, "the tray icon")
    visible = ["xdotool", "search", "--onlyvisible", "--name", "^Veltra$"]
    time.sleep(2.5)  # past the moment the window would go to the taskbar for want of a tray
    check(not subprocess.run(visible, env=env.env, capture_output=True, text=True).stdout.split(),
          "the window showed at a hidden start")
    tell_the_panel(env, "menu Show Veltra")
    wait_for(lambda: subprocess.run(visible, env=env.env, capture_output=True, text=True).stdout.split(), 10,
             "the tray to bring the window")
    tell_the_panel(env, "menu Quit Veltra")
    check(program.wait(timeout=15) == 0, "the program did not end with 0")


def a_hidden_start_without_any_tray_goes_to_the_taskbar(env):
    """Started with the session on a desktop with no panel and no notification area: nothing could bring
    the window back, so it goes to the window manager's list minimised instead, and comes back from there."""
    wait_for(lambda: "window id" in x_property(env, "-root", "_NET_SUPPORTING_WM_CHECK"), 10,
             "the window manager to start")
    program = env.spawn([os.path.realpath(env.binary), "--start-hidden"], "hidden-stdout.txt",
                        "hidden-stderr.txt")
    wait_for(lambda: "[host] page loaded" in env.read("hidden-stdout.txt"), 20, "the hidden start")
    try:
        wait_for(lambda: "the hidden start goes to the taskbar" in env.read("hidden-stdout.txt"), 10,
                 "the window to go to the taskbar")
    except Failure:
        raise Failure("the hidden start stayed hidden: " + env.read("hidden-stdout.txt")[-2000:])
    found = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^Veltra$"], env=env.env,
                                            capture_output=True, text=True).stdout.split(), 10,
                     "a window titled Veltra")
    window = found[-1]
    wait_for(lambda: "Iconic" in x_property(env, "-id", window, "WM_STATE"), 10, "the window to be minimised")
    visible = ["xdotool", "search", "--onlyvisible", "--name", "^Veltra$"]
    check(not subprocess.run(visible, env=env.env, capture_output=True, text=True).stdout.split(),
          "the window showed itself at a hidden start")
    # The window manager's list (a taskbar) brings it back.
    subprocess.run(["xdotool", "windowactivate", window], env=env.env, capture_output=True)
    wait_for(lambda: "Normal" in x_property(env, "-id", window, "WM_STATE"), 10, "the window to come back")
    wait_for(lambda: subprocess.run(visible, env=env.env, capture_output=True, text=True).stdout.split(), 10,
             "the window to be seen")
    program.terminate()
    check(program.wait(timeout=15) == 0, "the program did not end with 0 on SIGTERM")


def quit_exits_with_zero(env):
    env.start_tray_host()
    time.sleep(0.5)
    program = env.spawn([env.binary], "stdout.txt", "stderr.txt")
    wait_for(lambda: "[host] page loaded" in env.read("stdout.txt"), 20, "start-up")
    wait_for(lambda: "[tray] icon embedded in the notification area" in env.read("stdout.txt"), 10, "the tray icon")
    tray = TrayIcon(env.env["DISPLAY"])
    try:
        tray.choose(1)
        code = program.wait(timeout=15)
    finally:
        tray.close()
    check(code == 0, f"exit code {code}")


def secret_commands_are_refused_to_the_page(env):
    """The native core signs in and runs OpenPGP itself; the page reaches no credential, key or escrow command."""
    session = Session(env)
    session.wait_loaded()
    key = {"secretKey": "SECRET KEY", "secretKeyPassword": "pw"}
    cases = [
        ("credential_get", {}),
        ("credential_set", {"credential": {"username": "alice", "password": "pw", "resource": "veltra"}}),
        ("credential_delete", {}),
        ("pgp_generate_key", {"userId": "e2e@example.org", "password": "pw"}),
        ("pgp_fingerprint", {"publicKey": "PUBLIC KEY"}),
        ("pgp_encrypt_sign", dict(key, recipientPublicKey="PUBLIC KEY", plaintext="hello")),
        ("pgp_decrypt_verify", dict(key, ciphertextB64="AAAA", senderPublicKey="PUBLIC KEY")),
        ("pgp_escrow_secret", {"secretKey": "SECRET KEY", "recoveryCode": "", "password": "pw"}),
        ("pgp_unlock_escrowed", {"escrowedBlob": "BLOB", "recoveryCode": "CODE"}),
        ("pgp_unlock_escrowed_with_password", {"escrowedBlob": "BLOB", "password": "pw"}),
        ("pgp_derive_escrow_passphrase", {"password": "pw"}),
    ]
    for command, arguments in cases:
        answer = session.invoke(command, arguments)
        refusal = f'command "{command}" not allowed for window "main" at origin "{ORIGIN}"'
        check(answer == ["error", refusal], f"{command}: {answer}")
    check(session.invoke("app_version") == ["ok", "0.8.11"], "the page still works")
    session.end()


def start_screen_comes_to_rest(env):
    """Waiting on its start screen, the page animates for a moment and then draws nothing more."""
    session = Session(env)
    session.wait_loaded()
    iterations = session.execute(
        "return document.getAnimations().map((a) => String(a.effect.getComputedTiming().iterations))")
    check("Infinity" not in iterations, f"an animation repeats without end: {iterations}")
    wait_for(lambda: session.execute("return document.getAnimations().length") == 0, 15,
             "every animation of the start screen to end")
    session.end()


CASES = {function.__name__: function for function in (
    page_loads_from_the_asset_server,
    unknown_path_returns_the_entry_document,
    command_round_trip,
    bad_calls_are_refused,
    other_origins_and_subframes_reach_no_command,
    links_open_on_the_desktop_and_media_is_granted,
    a_second_start_hands_over_and_a_port_held_elsewhere_stops_it,
    close_hides_and_the_tray_brings_the_window_back,
    a_status_notifier_panel_is_preferred_and_its_menu_works,
    without_any_tray_closing_minimises,
    the_page_follows_the_desktop_theme_until_a_theme_is_chosen,
    starting_with_the_session_starts_hidden_in_the_tray,
    a_hidden_start_without_any_tray_goes_to_the_taskbar,
    quit_exits_with_zero,
    secret_commands_are_refused_to_the_page,
    start_screen_comes_to_rest,
)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("case", nargs="?")
    options = parser.parse_args()
    if options.list:
        print("\n".join(CASES))
        return 0
    env = Environment(options.binary)
    return run_one_case(env, options.case, lambda: CASES[options.case](env))


if __name__ == "__main__":
    sys.exit(main())
