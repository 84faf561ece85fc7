"""The window as its user meets it, against the shared Prosody of the test run: signing in from the
form and again by itself after a restart, the contact list with presence and x-status, New chat, a
subscription request, signing out and the factory reset. Screenshots of what is on screen are taken
on every run (into VELTRA_SCREENSHOT_DIR when set, else the run's scratch folder).

usage: client_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import argparse
import os
import subprocess
import sys
import time
import uuid

from harness import Environment, Failure, Session, check, run_one_case, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
HARNESS = os.path.join(SOURCE_DIR, "tests", "fixtures", "prosody", "harness")
KEYRING = [os.path.join(HERE, "session_keyring.sh")]


def service_settings(services_dir):
    settings = {}
    with open(os.path.join(services_dir, "sasl2", "service.env")) as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            settings[name] = value
    return settings


def fresh_account(services_dir, stem):
    user = f"{stem}{uuid.uuid4().hex[:6]}"
    password = f"pass-{user}"
    for attempt in range(5):
        done = subprocess.run([HARNESS, "register", os.path.join(services_dir, "sasl2"), user, password],
                              capture_output=True)
        if done.returncode == 0:
            return user, password
        time.sleep(0.2 * (attempt + 1))
    raise Failure(f"could not register {user}")


class Window:
    """The program under WebDriver, with the page's elements found by CSS selectors."""

    def __init__(self, run):
        self.run = run
        self.session = Session(run.env, wrapper=KEYRING)
        self.session.wait_loaded()

    def end(self):
        self.session.end()
        # The program signs out and leaves once the driver closes it; the next start must find the port free.
        wait_for(lambda: not [pid for pid in self.run.env.programs_of_this_run() if self._is_program(pid)], 15,
                 "the program to end")

    def _is_program(self, pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                return f.read().strip() == "veltra"
        except OSError:
            return False

    def find(self, css, timeout=20):
        def lookup():
            try:
                return self.session.command("POST", "/element", {"using": "css selector", "value": css})
            except Exception:  # noqa: BLE001 (not there yet)
                return None
        element = wait_for(lookup, timeout, f"an element {css!r}")
        return next(iter(element.values()))

    def present(self, css):
        return self.session.execute("return document.querySelector(arguments[0]) !== null", css)

    def texts(self, css):
        return self.session.execute(
            "return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", css)

    def wait_text(self, css, text, timeout=30):
        wait_for(lambda: any(text in t for t in self.texts(css)), timeout, f"{text!r} in {css!r}")

    def click(self, css, timeout=20):
        self.session.command("POST", f"/element/{self.find(css, timeout)}/click", {})

    def click_text(self, css, text, timeout=30):
        """Clicks the first element matching `css` whose text contains `text`."""
        script = ("const [css, text] = arguments;"
                  "const hit = [...document.querySelectorAll(css)].find((e) => e.textContent.includes(text));"
                  "if (!hit) return false; hit.scrollIntoView(); hit.click(); return true;")
        wait_for(lambda: self.session.execute(script, css, text), timeout, f"{css!r} with {text!r}")

    def type(self, css, text):
        self.session.command("POST", f"/element/{self.find(css)}/value", {"text": text})

    def value(self, css):
        return self.session.execute("return document.querySelector(arguments[0])?.value ?? null", css)

    def snapshot(self):
        kind, value = self.session.invoke("client_snapshot")
        check(kind == "ok", f"client_snapshot: {value}")
        return value

    def wait_online(self, timeout=30):
        wait_for(lambda: self.snapshot()["status"] == "online", timeout, "the client to be online")

    def shot(self, name):
        folder = os.environ.get("VELTRA_SCREENSHOT_DIR") or self.run.env.root
        os.makedirs(folder, exist_ok=True)
        # The last frame may still be settling (fonts, transitions).
        time.sleep(0.4)
        self.session.screenshot(os.path.join(folder, f"{name}.png"))

    def sign_in(self, user, password):
        self.find("#username", timeout=30)
        self.type("#username", user)
        self.type("#password", password)
        self.click("button[type=submit]")
        self.find("nav.rail", timeout=30)
        self.wait_online()

    def acknowledge_recovery_code(self, shot=None):
        """A new account gets a new key: its recovery code stays on screen until the user saved it."""
        self.wait_text("[data-testid='recovery-code']", "", timeout=60)
        if shot:
            self.shot(shot)
        self.click_text("button", "I have saved it")
        wait_for(lambda: not self.present("[data-testid='recovery-code']"), 10, "the recovery code to close")


class Run:
    def __init__(self, arguments):
        self.arguments = arguments
        self.env = Environment(arguments.binary)
        settings = service_settings(arguments.services_dir)
        self.domain = settings["VELTRA_TEST_DOMAIN"]
        self.env.env.update({
            "VELTRA_SERVICE_WS_URL": settings["VELTRA_TEST_WS_URL"],
            "VELTRA_SERVICE_DOMAIN": self.domain,
            "VELTRA_SERVICE_UPLOAD_URL": settings["VELTRA_TEST_UPLOAD_URL"],
            "VELTRA_SERVICE_CA_FILE": settings["VELTRA_TEST_CA_FILE"],
            # A panel with a tray in the window's session, as desktops have: closing hides the window.
            "VELTRA_E2E_TRAY_LOG": self.env.output_path("tray.jsonl"),
            # A desktop that prefers dark, the theme the window then starts in.
            "VELTRA_E2E_PORTAL_LOG": self.env.output_path("portal"),
            "VELTRA_E2E_COLOR_SCHEME": "1",
        })
        self.cli_settings = settings
        self.helpers = []

    def account(self, stem):
        return fresh_account(self.arguments.services_dir, stem)

    def cli(self, user, password, *command, background=False, installation="cli"):
        """veltra-cli as another user of the service; a background one runs until the case ends. Each
        `installation` is a device of its own (its own data folder)."""
        data_dir = os.path.join(self.env.root, f"{installation}-{user}")
        args = [self.arguments.cli, "--url", self.cli_settings["VELTRA_TEST_WS_URL"], "--domain", self.domain,
                "--ca-file", self.cli_settings["VELTRA_TEST_CA_FILE"], "--user", user, "--data-dir", data_dir,
                *command]
        env = dict(self.env.env, VELTRA_CLI_PASSWORD=password)
        if background:
            out = open(self.env.output_path(f"{installation}-{user}.txt"), "wb")
            process = subprocess.Popen(args, env=env, stdout=out, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL)
            self.helpers.append(process)
            return process
        done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=60)
        check(done.returncode == 0, f"veltra-cli {' '.join(command)}: {done.stderr}")
        return done.stdout

    def clean_up(self):
        for process in self.helpers:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()


def sign_in_from_the_form_then_by_itself_after_a_restart(run):
    user, password = run.account("form")
    window = Window(run)
    # Nothing stored: after the credential reads the form waits for the user.
    window.find("#username", timeout=30)
    window.shot("sign-in")
    window.sign_in(user, password)
    window.acknowledge_recovery_code(shot="recovery-code")
    check(password not in window.session.execute("return document.documentElement.outerHTML"),
          "the password is in the page")
    window.end()

    window = Window(run)
    window.find("nav.rail", timeout=30)
    window.wait_online()
    check(not window.present("#password"), "the sign-in form came back after a restart")
    window.end()


def contacts_new_chat_and_a_subscription_request(run):
    user, password = run.account("ann")
    found_user, found_password = run.account("finn")
    asker, asker_password = run.account("rita")
    window = Window(run)
    window.sign_in(user, password)
    window.acknowledge_recovery_code()

    # New chat finds a user by name and opens the chat with them.
    window.click("button[aria-label='New message']")
    window.type(".new-chat__field", found_user[:6])
    window.wait_text(".new-chat__jid", f"{found_user}@{run.domain}")
    window.shot("new-chat")
    window.click_text(".new-chat__result", found_user)
    window.find(f"section.chat-view[aria-label='Chat with {found_user}']")

    # Somebody else asks to see the user's presence; accepted, they show up online with their x-status.
    run.cli(asker, asker_password, "add", f"{user}@{run.domain}")
    run.cli(asker, asker_password, "follow", "--status", "dnd", "--xstatus", "status_015", background=True)
    window.wait_text(".subscription-requests__jid", f"{asker}@{run.domain}")
    window.click_text(".subscription-requests button", "Accept")
    wait_for(lambda: not window.present(".subscription-requests"), 10, "the answered request to go")
    wait_for(lambda: window.session.execute(
        "const row = [...document.querySelectorAll('.contact-row')]"
        ".find((r) => r.textContent.includes(arguments[0]));"
        "return !!row && !!row.querySelector('.contact-row__xstatus') &&"
        " row.querySelector('.contact-row__status')?.getAttribute('alt') !== 'offline';", asker),
        30, "the asker online with an x-status")
    window.shot("main-dark")

    # The filter keeps the rows whose name or JID contains the text.
    window.type("input[aria-label='Search chats…']", asker)
    wait_for(lambda: all(asker in t for t in window.texts(".contact-row__name")), 10, "the filtered list")
    check(len(window.texts(".contact-row__name")) == 1, f"filtered rows: {window.texts('.contact-row__name')}")
    # Focused, the rounded field shows the ring; no square outline inside it.
    ring = window.session.execute(
        "const input = document.querySelector(\"input[aria-label='Search chats…']\");"
        "return [document.activeElement === input, getComputedStyle(input).outlineStyle,"
        " getComputedStyle(input.closest('.filter')).boxShadow];")
    check(ring[0] and ring[1] == "none" and ring[2] != "none", f"the filter's focus ring: {ring}")

    window.click("button[title='Switch to light']")
    window.find("body.light")
    window.session.execute("document.querySelector(\"input[aria-label='Search chats…']\").blur()")
    window.shot("main-light")

    # Phone width: the list fills the window; a chosen conversation fills it with a way back.
    window.click("button[title='Switch to dark']")
    window.session.command("POST", "/window/rect", {"width": 390, "height": 760})
    wait_for(lambda: window.session.execute("return window.innerWidth") <= 400, 10, "the narrow window")
    check(not window.present("nav.rail"), "the rail is shown at phone width")
    window.shot("phone-chat")
    check_phone_field_sizes(window)
    window.click("button[aria-label='Close chat']")
    window.find(".contact-row")
    check(not window.present("section.chat-view"), "the chat stays beside the list at phone width")
    check_phone_field_sizes(window)
    window.shot("phone-list")
    window.end()


def check_phone_field_sizes(window):
    """Every field shown is 16 px at phone width, or the phone zooms in when one is typed in."""
    sizes = window.session.execute(
        "return [...document.querySelectorAll('input, textarea, select')].filter((f) => f.offsetParent)"
        ".map((f) => (f.getAttribute('aria-label') ?? f.name) + ':' + getComputedStyle(f).fontSize);")
    check(sizes and all(size.endswith(":16px") for size in sizes), f"field sizes at phone width: {sizes}")


def sign_out_returns_to_the_form_without_the_password(run):
    user, password = run.account("out")
    window = Window(run)
    window.sign_in(user, password)
    window.wait_text("[data-testid='recovery-code']", "", timeout=60)
    code = window.texts("[data-testid='recovery-code']")[0]
    window.acknowledge_recovery_code()
    window.click("button[aria-label='Sign out']")
    window.find("#username")
    check(window.value("#username") == user, f"user name after sign-out: {window.value('#username')!r}")
    check(window.value("#password") == "", "the password field is not empty after sign-out")
    window.end()

    # The stored password is gone: the next start asks for it, with the user name filled in.
    window = Window(run)
    window.find("#username", timeout=30)
    check(window.value("#username") == user, "the user name is not filled in after a restart")
    check(window.snapshot()["status"] != "online", "signed in without a password")

    # The code typed again while this device holds the key: it is not used, and the window says so.
    window.type("#password", password)
    window.click_text(".sign-in__check", "Restore from recovery code")
    window.type("input[aria-label='Recovery code']", code)
    window.click("button[type=submit]")
    window.find("nav.rail", timeout=30)
    window.wait_text(".key-notice", "The recovery code was not needed: this device already holds your encryption key.",
                     timeout=60)
    check(not window.present("[data-testid='key-restore-reason']"), "a restore failure after an unneeded code")
    window.end()


def factory_reset_asks_wipes_and_comes_back(run):
    user, password = run.account("wipe")
    peer, _ = run.account("kept")
    window = Window(run)
    window.sign_in(user, password)
    window.acknowledge_recovery_code()
    wait_for(lambda: window.snapshot()["key"]["state"] == "ready" and not window.snapshot()["key"]["initialising"],
             60, "the new key to be published")
    kind, value = window.session.invoke("client_open_contact", {"jid": f"{peer}@{run.domain}", "name": None})
    check(kind == "ok", f"open contact: {value}")
    window.wait_text(".contact-row__name", peer)

    reset = "button[title^='Factory reset']"
    window.click(reset)
    window.click("button[title='Click again to confirm factory reset']")
    window.wait_text("[data-testid='reset-preview']", "backed up")
    check(window.session.execute("return document.activeElement?.textContent") == "Cancel",
          "Cancel is not focused in the reset dialog")
    window.shot("factory-reset")
    window.click(".dialog__actions .button--danger")
    # Wiped: the key goes, then a new session brings back the key from the escrow and the contact from the roster.
    wait_for(lambda: window.snapshot()["key"]["state"] == "disabled" or window.snapshot()["key"]["initialising"],
             30, "the local key to go")
    wait_for(lambda: window.snapshot()["key"]["state"] == "ready", 60, "the key to come back")
    window.wait_text(".contact-row__name", peer, timeout=60)
    window.end()


CASES = {case.__name__: case for case in (
    sign_in_from_the_form_then_by_itself_after_a_restart,
    contacts_new_chat_and_a_subscription_request,
    sign_out_returns_to_the_form_without_the_password,
    factory_reset_asks_wipes_and_comes_back,
)}


def main(cases):
    """Runs the case named on the command line, with the window and veltra-cli of this build."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--services-dir", required=True)
    parser.add_argument("case", choices=sorted(cases))
    arguments = parser.parse_args()
    run = Run(arguments)
    return run_one_case(run.env, arguments.case, lambda: cases[arguments.case](run), clean_up=run.clean_up)


if __name__ == "__main__":
    sys.exit(main(CASES))
