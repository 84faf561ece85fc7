"""The real window as assistive technology and a writer meet it: its accessibility tree over AT-SPI (what
a screen reader reads) names the main controls and lists the messages, the row above the oldest one an
item of its own; a misspelt word typed into the composer gets the dictionary's suggestions on its
right-click menu, and none once spelling is off.

usage: accessibility_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import json
import os
import re
import subprocess
import sys
import time

from chat_tests import COMPOSER, Chat, start_talking
from client_tests import main
from harness import Desktop, Failure, capture_screen, check, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))


def use_accessibility_bus(run):
    run.env.env["VELTRA_E2E_BUS_FILE"] = run.env.output_path("session-bus")
    run.env.env["GTK_A11Y"] = "atspi"


def probe(run, command):
    with open(run.env.output_path("session-bus")) as f:
        address = f.read().strip()
    env = dict(run.env.env, DBUS_SESSION_BUS_ADDRESS=address)
    done = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "atspi_probe.py"), command, "veltra"], env=env,
                          capture_output=True, text=True, timeout=60)
    check(done.returncode == 0, f"atspi_probe {command}: {done.stderr[-2000:]}")
    return json.loads(done.stdout or "null")


def named(nodes, role, name):
    return [n for n in nodes or [] if n["role"] == role and n["name"] == name]


def main_controls_are_reachable_by_name(run):
    use_accessibility_bus(run)
    window, _, (peer, _) = start_talking(run, "abby", "ben")
    chat = Chat(window)
    chat.open(peer)
    chat.send("an answer of mine")
    wanted = [("landmark", "Sections"), ("push button", "Messages"), ("push button", "Contacts"),
              ("push button", "Settings"), ("push button", "New message"), ("entry", "Search chats…"),
              ("combo box", "Attach"), ("combo box", "Smileys"), ("entry", "Message text"), ("push button", "Send"),
              ("log", f"Messages with {peer}")]

    def missing(nodes):
        return [w for w in wanted if not named(nodes, *w)] if nodes is not None else wanted

    try:
        nodes = wait_for(lambda: (lambda found: found if not missing(found) else None)(probe(run, "tree")), 30,
                         "the main controls in the accessibility tree")
    except Failure:
        nodes = probe(run, "tree") or []
        raise Failure(f"not reachable by name: {missing(nodes)}; named nodes: "
                      f"{sorted({(n['role'], n['name']) for n in nodes if n['name']})[:150]}") from None
    # Each message is an item of a list, read with its author, time and (for one's own) status.
    def items():
        return [n["name"] for n in probe(run, "tree") or [] if n["role"] == "list item"]
    theirs = wait_for(lambda: [i for i in items() if "hello from the other side" in i], 20, "the greeting's item")[0]
    check(re.search(rf"{peer}\s*\d{{1,2}}:\d{{2}}", theirs), f"the greeting's item names no author and time: {theirs!r}")
    try:
        mine = wait_for(lambda: [i for i in items() if "an answer of mine" in i and
                                 re.search(r"\b(sending|sent|delivered|read)\b", i)], 20, "the answer's item with its status")[0]
    except Failure as failure:
        raise Failure(f"{failure}: {items()}") from None
    check(re.search(r"you\s*\d{1,2}:\d{2}", mine), f"the answer's item names no author and time: {mine!r}")
    # The row above the oldest message (a short chat reaches its beginning at once) is an item of its own:
    # the count a screen reader gives is the items it can reach, and no message reads the row.
    wait_for(lambda: "Beginning of the conversation" in items(), 20, "the conversation's beginning as a list item")
    mixed = [i for i in items() if "Beginning of the conversation" in i and i != "Beginning of the conversation"]
    check(not mixed, f"a message's item reads the row above the oldest message: {mixed}")


def right_click_the_first_word(window, run):
    Desktop(run.env).click_element(window.session, COMPOSER, button=3)


def menu_labels(run):
    return [n["name"] for n in probe(run, "menus") or []]


def spelling_suggestions_on_the_composers_menu(run):
    use_accessibility_bus(run)
    window, _, (peer, _) = start_talking(run, "cleo", "dan")
    chat = Chat(window)
    chat.open(peer)
    check(window.session.execute(f"return document.querySelector(\"{COMPOSER}\").spellcheck") is True,
          "the composer is not spell-checked")
    check("[host] spelling in en_US, ru_RU" in run.env.read("stdout.txt"), "the dictionaries are not in use")
    desktop = Desktop(run.env)
    desktop.click_element(window.session, COMPOSER)
    desktop.type("recieve the parcel ", 30)
    time.sleep(0.5)  # the checker marks the word once it is typed
    right_click_the_first_word(window, run)
    try:
        labels = wait_for(lambda: [label for label in menu_labels(run) if label], 10, "the right-click menu")
    except Failure:
        capture_screen(run.env.env["DISPLAY"], os.path.join(run.env.root, "no-menu.png"))
        raise Failure(f"no menu; {[n for n in probe(run, 'tree') if n['role'] in ('menu', 'menu item', 'window')]}")
    folder = os.environ.get("VELTRA_SCREENSHOT_DIR") or run.env.root
    os.makedirs(folder, exist_ok=True)
    capture_screen(run.env.env["DISPLAY"], os.path.join(folder, "spelling-suggestions.png"))
    check("receive" in labels, f"no suggestion for 'recieve': {labels}")
    # A click beside the menu closes it, as it does for a person.
    subprocess.run(["xdotool", "mousemove", "1200", "1000", "click", "1"], env=run.env.env, check=True)
    wait_for(lambda: not menu_labels(run), 10, "the menu to close")

    # Off: the same word gets no suggestions.
    check(window.session.invoke("settings_set", {"key": "veltra.spelling", "value": False})[0] == "ok", "settings_set")
    wait_for(lambda: "[host] spelling is off" in run.env.read("stdout.txt"), 10, "spelling to be turned off")
    wait_for(lambda: window.session.execute(f"return document.querySelector(\"{COMPOSER}\").spellcheck") is False,
             10, "the composer to stop checking")
    right_click_the_first_word(window, run)
    time.sleep(1)
    check("receive" not in menu_labels(run), f"suggestions with spelling off: {menu_labels(run)}")


CASES = {case.__name__: case for case in (
    main_controls_are_reachable_by_name,
    spelling_suggestions_on_the_composers_menu,
)}

if __name__ == "__main__":
    sys.exit(main(CASES))
