"""The program as a desktop starts it: an xmpp: link given to a second start opens that chat in the
running window; and the update flow end to end — a release server of the tests' own (HTTPS with its
own CA, packages signed with a key it makes) and a stand-in for the system's package service on the
window's D-Bus session.

usage: desktop_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import json
import os
import ssl
import subprocess
import sys
import urllib.request

from chat_tests import start_talking
from client_tests import Window, main
from harness import Failure, check, close_window_like_a_window_manager, wait_for

BANNER = "aside.update-banner"
SERVER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "update_server.py")


def open_chat_of(window):
    return window.session.execute("return document.querySelector('.chat-header')?.textContent ?? null")


def start_with(run, name, *arguments):
    process = run.env.spawn([run.env.binary, *arguments], f"{name}-stdout.txt", f"{name}-stderr.txt")
    code = process.wait(timeout=30)
    return code, run.env.read(f"{name}-stdout.txt") + run.env.read(f"{name}-stderr.txt")


def an_xmpp_link_opens_the_chat_in_the_running_window(run):
    window, _, (peer, _) = start_talking(run, "lena", "omar")
    window.wait_text(".contact-row", "hello from the other side")
    close_window_like_a_window_manager(run.env.env["DISPLAY"], "Veltra")
    wait_for(lambda: window.session.execute("return document.visibilityState") == "hidden", 10,
             "the window to hide")

    code, output = start_with(run, "link", f"xmpp:{peer}@{run.domain}?message")
    check(code == 0, f"the start with a link failed: {output}")
    check("handed over to the running Veltra" in output, output)
    wait_for(lambda: window.session.execute("return document.visibilityState") == "visible", 10,
             "the window to come back")
    wait_for(lambda: peer in (open_chat_of(window) or ""), 10, "the linked chat to open")
    window.shot("xmpp-link-opened")

    # Someone not in the list yet: the chat opens empty, ready to write.
    code, output = start_with(run, "new", f"xmpp:zoe-{peer}@{run.domain}")
    check(code == 0, f"the start with a new contact's link failed: {output}")
    wait_for(lambda: f"zoe-{peer}" in (open_chat_of(window) or ""), 10, "the new contact's chat to open")
    window.end()


class ReleaseServer:
    """tests/support/update_server.py for one case; the window is pointed at its "current" scenario."""

    def __init__(self, run):
        self.folder = run.env.output_path("release-server")
        self.process = subprocess.Popen(["/usr/bin/python3", SERVER_SCRIPT, self.folder], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
        run.helpers.append(self.process)
        self.facts = json.loads(self.process.stdout.readline())
        self.context = ssl.create_default_context(cafile=self.facts["ca"])
        run.env.env.update({
            "VELTRA_UPDATE_ENDPOINT": self.facts["endpoint"].replace("{scenario}", "current"),
            "VELTRA_UPDATE_PUBKEY": self.facts["publicKey"],
            "VELTRA_UPDATE_CA_FILE": self.facts["ca"],
            "VELTRA_UPDATE_TOKEN": self.facts["token"],
            "VELTRA_TEST_INSTALLER_BUS": "session",
        })

    def _get(self, path):
        request = urllib.request.Request(f"https://localhost:{self.facts['port']}{path}",
                                         headers={"Authorization": "token " + self.facts["token"]})
        with urllib.request.urlopen(request, context=self.context, timeout=10) as answer:
            return answer.read()

    def use(self, scenario):
        self._get(f"/use/{scenario}")

    def package(self, scenario):
        with open(os.path.join(self.folder, scenario + ".deb"), "rb") as f:
            return f.read()


def banner_text(window):
    return window.session.execute(f"return document.querySelector('{BANNER}')?.textContent ?? ''")


def progress_recorder(window):
    """Every progress text the banner shows, in order."""
    window.session.execute("""
      window.__progress = [];
      new MutationObserver(() => {
        const text = document.querySelector("[data-testid='update-progress']")?.textContent;
        if (text && window.__progress[window.__progress.length - 1] !== text) window.__progress.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });""")


def read_lines(path):
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def an_update_is_found_at_start_verified_and_handed_to_the_installer(run):
    server = ReleaseServer(run)
    installs = run.env.output_path("packagekit.jsonl")
    run.env.env["VELTRA_E2E_PACKAGEKIT_LOG"] = installs
    window = Window(run)
    # The first start checks at once; the banner is there even before anyone signs in.
    window.wait_text(BANNER, "Update to Veltra 0.9.0 is available — Faster start")
    stored = window.session.invoke("settings_get", {"key": "veltra.lastUpdateCheck"})
    check(stored[0] == "ok" and str(stored[1]).isdigit(), f"the last check time: {stored}")
    window.shot("update-banner")

    progress_recorder(window)
    window.click_text(f"{BANNER} button", "Update")
    entry = wait_for(lambda: read_lines(installs), 60, "the package to reach the package service")[0]
    package = entry["files"][0]
    check(package == os.path.join(run.env.env["XDG_CACHE_HOME"], "im.veltra.desktop", "updates",
                                  "veltra_0.9.0_amd64.deb"), f"the file handed over: {entry}")
    with open(package, "rb") as f:
        check(f.read() == server.package("newer"), "the package handed over is not the one signed")
    check(oct(os.stat(package).st_mode & 0o777) == "0o600", "the package is readable by others")
    # The page asks for the restart: the same program starts again in its place.
    wait_for(lambda: run.env.read("stdout.txt").count("[host] started, serving") >= 2, 30, "the restart")
    log = run.env.read("stdout.txt")
    check("[updater] package verified; handing it to the system's installer" in log, log)
    check(server.facts["token"] not in log + run.env.read("stderr.txt"), "the access token reached the log")


def wrong_packages_are_refused_and_without_a_package_service_the_command_is_shown(run):
    server = ReleaseServer(run)
    server.use("bad-signature")
    window = Window(run)
    window.wait_text(BANNER, "Update to Veltra 0.9.0 is available")
    window.click_text(f"{BANNER} button", "Update")
    window.wait_text(BANNER, "Update failed: the package's signature does not verify")
    updates = os.path.join(run.env.env["XDG_CACHE_HOME"], "im.veltra.desktop", "updates")
    check(not os.listdir(updates), f"something of the refused package was kept: {os.listdir(updates)}")

    user, password = run.account("uma")
    window.sign_in(user, password)
    window.acknowledge_recovery_code()
    # A check that fails says so, never "up to date".
    server.use("wrong-target")
    window.click("button[aria-label='Check for updates']")
    window.wait_text(".update-check", "check failed")
    window.shot("update-check-failed")
    wait_for(lambda: "check failed" not in "".join(window.texts(".update-check")), 10, "the answer to go")
    server.use("older")
    window.click("button[aria-label='Check for updates']")
    window.wait_text(".update-check", "up to date")
    wait_for(lambda: "up to date" not in "".join(window.texts(".update-check")), 10, "the answer to go")

    # A good one, with no package service on this machine: downloaded, verified, the command shown.
    server.use("newer")
    window.click("button[aria-label='Check for updates']")
    window.wait_text(".update-check", "update!")
    window.wait_text(BANNER, "Update to Veltra 0.9.0 is available")
    window.click_text(f"{BANNER} button", "Update")
    window.wait_text(BANNER, "is downloaded and verified. Install it with:", timeout=60)
    package = os.path.join(updates, "veltra_0.9.0_amd64.deb")
    command = window.session.execute("return document.querySelector(\"[data-testid='update-command']\").textContent")
    check(command == "sudo apt install " + package, f"the command: {command!r}")
    with open(package, "rb") as f:
        check(f.read() == server.package("newer"), "the kept package is not the one signed")
    window.shot("update-manual-install")
    window.end()


CASES = {function.__name__: function for function in (
    an_xmpp_link_opens_the_chat_in_the_running_window,
    an_update_is_found_at_start_verified_and_handed_to_the_installer,
    wrong_packages_are_refused_and_without_a_package_service_the_command_is_shown,
)}

if __name__ == "__main__":
    sys.exit(main(CASES))
