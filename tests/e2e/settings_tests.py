"""The Settings section in the window: each control saves at once and the choices survive a restart
(theme, notification previews) under their settings.json keys. Screenshots of the section (both themes)
are taken on every run.

usage: settings_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import sys

from client_tests import Window, main
from harness import check, wait_for

PREVIEWS = "button[role='switch'][aria-label='Message previews']"


def setting(window, key):
    kind, value = window.session.invoke("settings_get", {"key": key})
    check(kind == "ok", f"settings_get {key}: {value}")
    return value


def body_theme(window):
    return window.session.execute("return document.body.classList.contains('light') ? 'light' : 'dark'")


def open_settings(window):
    window.click("nav.rail button[aria-label='Settings']")
    window.find("section[aria-label='Appearance']")


def choices_survive_a_restart(run):
    user, password = run.account("tess")
    window = Window(run)
    window.sign_in(user, password)
    window.acknowledge_recovery_code()
    open_settings(window)
    window.click_text("[role='radiogroup'] button", "Dark")
    wait_for(lambda: body_theme(window) == "dark", 10, "the dark theme")
    wait_for(lambda: window.present("[data-testid='own-fingerprint']") and "…" not in
             window.texts("[data-testid='own-fingerprint']")[0], 20, "the own fingerprint")
    window.shot("settings-dark")
    window.click_text("[role='radiogroup'] button", "Light")
    wait_for(lambda: body_theme(window) == "light", 10, "the light theme")
    check(window.session.execute(f"return document.querySelector(\"{PREVIEWS}\").getAttribute('aria-checked')")
          == "true", "previews are off from the start")
    window.click(PREVIEWS)
    wait_for(lambda: (setting(window, "veltra.notifications") or {}).get("previews") is False, 10,
             "previews off in the settings file")
    check(setting(window, "veltra.theme") == "light", "the theme is not stored under veltra.theme")
    window.shot("settings-light")
    window.end()

    window = Window(run)
    window.find("nav.rail", timeout=30)
    check(body_theme(window) == "light", "the light theme did not survive the restart")
    open_settings(window)
    wait_for(lambda: window.session.execute(
        "return document.querySelector(\"[role='radio'][aria-checked='true']\")?.textContent") == "Light",
        10, "Light chosen after the restart")
    check(window.session.execute(f"return document.querySelector(\"{PREVIEWS}\").getAttribute('aria-checked')")
          == "false", "previews came back on after the restart")
    window.end()


CASES = {case.__name__: case for case in (choices_survive_a_restart,)}


if __name__ == "__main__":
    sys.exit(main(CASES))
