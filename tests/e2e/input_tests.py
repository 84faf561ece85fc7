"""The window in a person's hands: real clicks and keystrokes (xdotool) under a window manager, a second
program to turn to, veltra-cli as the other person and a test notification server. What the other side
is told (read markers) and what the desktop is told (notifications) follow where the person looks; text
typed fast goes out as the messages typed, each once; Escape closes the innermost thing; a right-click
offers the program's own menu.

usage: input_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import os
import sys
import time

from chat_tests import COMPOSER, follow_lines, start_talking
from client_tests import Window, main
from harness import Desktop, Failure, Pointer, check, wait_for
from media_tests import png
from notification_tests import logged, use_notification_server


def read_at_the_other_side(run, peer, message_id):
    return any(line.get("event") == "message-status" and (line.get("data") or {}).get("id") == message_id
               and (line.get("data") or {}).get("status") == "read" for line in follow_lines(run, peer, "phone"))


def unread_of(window, name):
    return window.session.execute(
        "const row = [...document.querySelectorAll('.contact-row')].find((r) => r.textContent.includes(arguments[0]));"
        "return row?.querySelector('.contact-row__unread')?.textContent ?? '';", name)


def notified(log, body):
    return [entry for entry in logged(log, "notify") if body in entry.get("body", "")]


def stays_unread(run, peer, message_id, seconds=3.0):
    """Nothing tells the other side the message was read for a while (markers go out within a second)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        check(not read_at_the_other_side(run, peer, message_id), f"message {message_id} was marked read")
        time.sleep(0.2)


def talking_with_a_desktop(run, window_stem, peer_stem):
    log = use_notification_server(run)
    window, (user, _), (peer, peer_password) = start_talking(run, window_stem, peer_stem)
    desktop = Desktop(run.env)
    wait_for(lambda: desktop.active_title() == "Veltra", 15, "the window to have the focus")
    # The other person's phone shows what they are told.
    run.cli(peer, peer_password, "follow", background=True, installation="phone")
    wait_for(lambda: any(line.get("event") == "key-state" and (line.get("data") or {}).get("state") == "ready"
                         for line in follow_lines(run, peer, "phone")), 60, "the other side's phone")
    return log, window, desktop, f"{user}@{run.domain}", (peer, peer_password)


def reading_follows_focus_and_sight(run):
    log, window, desktop, own_jid, (peer, peer_password) = talking_with_a_desktop(run, "hana", "theo")
    desktop.open_other_window()
    desktop.xdotool("windowactivate", "--sync", desktop.window_of("Veltra"))

    # Unread in the list until the person opens the chat; opening it reads it.
    window.wait_text(".contact-row", "hello from the other side")
    waiting = run.cli(peer, peer_password, "send", own_jid, "three unread").strip()
    wait_for(lambda: unread_of(window, peer) == "2", 20, "two unread in the list")
    stays_unread(run, peer, waiting, seconds=1.5)
    desktop.click_element(window.session, ".contact-row", text=peer)
    window.find(COMPOSER)
    wait_for(lambda: read_at_the_other_side(run, peer, waiting), 20, "the read marker once the chat is open")
    wait_for(lambda: unread_of(window, peer) == "", 10, "the unread count to clear")

    # Looked at: read at once, and the desktop is not told.
    seen = run.cli(peer, peer_password, "send", own_jid, "while you look").strip()
    wait_for(lambda: read_at_the_other_side(run, peer, seen), 20, "the read marker of a message looked at")
    check(not notified(log, "while you look"), f"a notification for a message looked at: {logged(log, 'notify')}")
    check(unread_of(window, peer) == "", "a message looked at counts as unread")

    # Turned to another program: not read, told on the desktop, counted.
    desktop.focus_elsewhere()
    away = run.cli(peer, peer_password, "send", own_jid, "while you are away").strip()
    wait_for(lambda: notified(log, "while you are away"), 20, "a notification while the window is not focused")
    stays_unread(run, peer, away)
    check(unread_of(window, peer) == "1", f"unread while away: {unread_of(window, peer)!r}")

    # Back in the window (a click into the field): read now, and the count clears.
    desktop.click_element(window.session, COMPOSER)
    wait_for(lambda: read_at_the_other_side(run, peer, away), 20, "the read marker after coming back")
    wait_for(lambda: unread_of(window, peer) == "", 10, "the unread count to clear after coming back")

    # Minimised: the same.
    desktop.minimise()
    wait_for(lambda: window.session.execute("return document.visibilityState") == "hidden", 10, "the minimised page")
    hidden = run.cli(peer, peer_password, "send", own_jid, "while you are minimised").strip()
    wait_for(lambda: notified(log, "while you are minimised"), 20, "a notification while minimised")
    stays_unread(run, peer, hidden)
    desktop.restore()
    wait_for(lambda: read_at_the_other_side(run, peer, hidden), 20, "the read marker after restoring")
    window.end()


def message_bodies(run, peer):
    return [(line.get("data") or {}).get("body") for line in follow_lines(run, peer, "phone")
            if line.get("event") == "message" and (line.get("data") or {}).get("from", "").split("/")[0] != peer]


def typing_fast_sends_each_message_once(run):
    _, window, desktop, _, (peer, _) = talking_with_a_desktop(run, "fay", "gus")
    window.wait_text(".contact-row", "hello from the other side")
    desktop.click_element(window.session, ".contact-row", text=peer)
    window.find(COMPOSER)
    wait_for(lambda: window.session.execute("return !document.querySelector(arguments[0])?.disabled", COMPOSER), 30,
             "the composer to be usable")
    desktop.click_element(window.session, COMPOSER)
    wait_for(lambda: window.session.execute("return document.activeElement?.matches(arguments[0])", COMPOSER), 10,
             "the click to put the caret in the field")
    expected = []
    for delay_ms, stem in ((120, "human"), (30, "fast"), (5, "faster")):
        texts = [f"{stem} {n}" for n in range(1, 7)]
        desktop.type("".join(text + "\n" for text in texts), delay_ms)
        expected += texts
        try:
            wait_for(lambda: len([b for b in message_bodies(run, peer) if b in expected]) >= len(expected), 40,
                     f"the {stem} messages at the other side")
        except Failure as failure:
            raise Failure(f"{failure}: the other side got {message_bodies(run, peer)}, rows {window.texts('[data-message-id]')}, active {desktop.active_title()!r}, focus {window.session.execute('return document.activeElement?.outerHTML.slice(0, 80)')}, the field holds "
                          f"{window.value(COMPOSER)!r}") from None
    time.sleep(1)
    bodies = [body for body in message_bodies(run, peer) if body != "hello from the other side"]
    check(bodies == expected, f"the other side got {bodies}, not {expected}")
    check(window.value(COMPOSER) == "", f"the field holds {window.value(COMPOSER)!r}")
    window.end()


HEBREW = "שלום! מה שלומך היום?"
ARABIC = "مرحبا، كيف حالك اليوم؟"
MENU = "[role='menu'][aria-label='Message']"
VIEWER = "[role='dialog'][aria-label='Image viewer']"


def menus(pointer):
    """Pop-up windows large enough to be a menu (a tooltip of a hovered title is one line high)."""
    return [popup for popup in pointer.popups() if popup[4] > 60]


def focused_is(window, css):
    return window.session.execute("return !!document.activeElement?.matches(arguments[0])", css)


def shown_whole(window, css):
    return window.session.execute(
        "const shown = document.querySelector(arguments[0]); const list = shown?.closest('.message-list');"
        "if (!shown || !list) return false;"
        "const item = shown.getBoundingClientRect(), view = list.getBoundingClientRect();"
        "return item.height > 0 && item.top >= view.top - 1 && item.bottom <= view.bottom + 1;", css)


def escape_and_right_click_are_the_programs_own(run):
    _, window, desktop, own_jid, (peer, peer_password) = talking_with_a_desktop(run, "rina", "omar")
    pointer = Pointer(run.env.env["DISPLAY"])
    try:
        # A conversation in two right-to-left scripts, and own messages delivered, then read.
        run.cli(peer, peer_password, "send", own_jid, HEBREW)
        run.cli(peer, peer_password, "send", own_jid, ARABIC)
        window.wait_text(".contact-row", ARABIC)
        desktop.click_element(window.session, ".contact-row", text=peer)
        window.find(COMPOSER)
        wait_for(lambda: window.session.execute("return !document.querySelector(arguments[0])?.disabled", COMPOSER),
                 30, "the composer to be usable")
        desktop.click_element(window.session, COMPOSER)
        wait_for(lambda: focused_is(window, COMPOSER), 10, "the caret in the field")
        reader = run.cli(peer, peer_password, "follow", "--read", background=True, installation="tablet")
        wait_for(lambda: any(line.get("event") == "key-state" for line in follow_lines(run, peer, "tablet")), 60,
                 "the reading device")
        desktop.type("this one is read\n", 40)
        wait_for(lambda: window.present("[data-status='read']"), 40, "two green ticks")
        reader.terminate()
        reader.wait(timeout=20)
        desktop.type("delivered, not read yet\n", 40)
        wait_for(lambda: window.present("[data-status='delivered']"), 30, "two ticks")
        directions = window.session.execute(
            "return [...document.querySelectorAll('[data-message-id] .message__body')]"
            ".map((p) => getComputedStyle(p).direction + ':' + p.textContent)")
        check(f"rtl:{HEBREW}" in directions and f"rtl:{ARABIC}" in directions, f"directions: {directions}")
        check(f"ltr:this one is read" in directions, f"directions: {directions}")
        window.shot("ticks-and-rtl")

        # Right-click on an own message: the program's menu, and a pick from it acts.
        before = len(menus(pointer))
        desktop.click_element(window.session, "[data-status='read'] .message__body", button=3)
        window.find(MENU)
        items = window.texts(f"{MENU} [role='menuitem']")
        check(items == ["Copy", "Reply", "Edit", "Delete"], f"the message menu: {items}")
        time.sleep(0.5)
        check(len(menus(pointer)) == before, f"a window menu opened too: {pointer.popups()}")
        window.shot("right-click-menu")
        desktop.key("Escape")
        wait_for(lambda: not window.present(MENU), 10, "Escape to close the menu")
        check(window.present(COMPOSER), "Escape in the menu closed the chat")
        desktop.click_element(window.session, ".message__body", button=3, text=HEBREW)
        desktop.click_element(window.session, f"{MENU} [role='menuitem']", text="Reply")
        window.wait_text(".composer", "Replying to")

        # Anywhere else a right-click opens nothing at all.
        for css in (".chat-header", ".contact-row", ".message-row__day"):
            desktop.click_element(window.session, css, button=3)
            time.sleep(0.5)
            check(not window.present("[role='menu']"), f"a menu opened on {css}")
            check(len(menus(pointer)) == before, f"a window menu opened on {css}: {pointer.popups()}")

        # Escape in the smiley picker closes only the picker (the reply stays); the keyboard is back in the field.
        desktop.click_element(window.session, "button[aria-label='Smileys']")
        window.find("[role='dialog']")
        desktop.key("Escape")
        wait_for(lambda: not window.present("[role='dialog']"), 10, "the picker to close")
        wait_for(lambda: focused_is(window, COMPOSER), 10, "the keyboard back in the field")
        check(window.present(".composer-target"), "Escape in the picker also left the reply")
        desktop.type("after the smileys\n", 40)
        wait_for(lambda: "after the smileys" in message_bodies(run, peer), 30, "Enter after the picker to send")

        # Escape in the image viewer closes the viewer, not the chat behind it.
        picture = os.path.join(run.env.root, "orange.png")
        with open(picture, "wb") as f:
            f.write(png(160, 240, (240, 140, 20)))
        got = run.cli(peer, peer_password, "send-file", own_jid, picture).strip()
        wait_for(lambda: window.present(f"[data-message-id='{got}'] [data-loaded='true']"), 40, "the picture")
        # It grew once decoded: the list, resting at the bottom, follows it; nothing is cut off.
        wait_for(lambda: shown_whole(window, f"[data-message-id='{got}'] [data-testid='media-image']"), 5,
                 "the whole of the newest picture in view")
        desktop.click_element(window.session, f"[data-message-id='{got}'] [data-testid='media-image']")
        window.find(VIEWER)
        desktop.key("Escape")
        wait_for(lambda: not window.present(VIEWER), 10, "the viewer to close")
        time.sleep(0.5)
        check(window.present(COMPOSER), "Escape in the viewer closed the chat too")
        wait_for(lambda: focused_is(window, COMPOSER), 10, "the keyboard back in the field after the viewer")
        desktop.type("after the viewer\n", 40)
        wait_for(lambda: "after the viewer" in message_bodies(run, peer), 30, "Enter after the viewer to send")
    finally:
        pointer.close()
    window.end()


def click_middle(window, desktop, css, text=""):
    """A real click into the middle of the first visible element matching `css` that holds `text`."""
    where = wait_for(lambda: window.session.execute(
        "const [css, text] = arguments;"
        "const hit = [...document.querySelectorAll(css)].find((e) => e.textContent.includes(text)"
        " && e.getClientRects().length > 0);"
        "if (!hit) return null; hit.scrollIntoView({block: 'center'}); const r = hit.getBoundingClientRect();"
        "return [r.x + r.width / 2, r.y + r.height / 2];", css, text), 20, f"a visible {css!r}")
    left, top, _, _ = desktop.origin()
    desktop.click_at(left + int(where[0]), top + int(where[1]))


def the_password_changes_from_settings_and_the_key_follows(run):
    """Settings → Change password, typed by a person who turns to another program half-way; afterwards
    the window signs in by itself with the new password and a new installation reads the history."""
    user, password = run.account("pia")
    peer, peer_password = run.account("quin")
    new_password = f"new-{password}"
    window = Window(run)
    window.sign_in(user, password)
    window.acknowledge_recovery_code()
    run.cli(peer, peer_password, "send", f"{user}@{run.domain}", "before the change")
    window.wait_text(".contact-row", "before the change", timeout=60)

    desktop = Desktop(run.env)
    desktop.open_other_window()
    # A click into the window brings it forward, as under any window manager.
    desktop.click_element(window.session, "nav.rail button[aria-label='Settings']")
    wait_for(lambda: desktop.active_title() == "Veltra", 15, "the window to have the focus")
    window.find("section[aria-label='Account']")
    click_middle(window, desktop, "section[aria-label='Account'] button", "Change password")
    dialog = "form[aria-label='Change password']"
    window.find(dialog)
    wait_for(lambda: window.session.execute(
        "return document.activeElement?.getAttribute('autocomplete') === 'current-password'"), 10,
        "the current password field to have the focus")
    desktop.type(password, 20)
    desktop.focus_elsewhere()
    click_middle(window, desktop, f"{dialog} input[autocomplete='new-password']")
    wait_for(lambda: desktop.active_title() == "Veltra", 10, "the window to take the focus back")
    desktop.type(new_password, 20)
    desktop.key("Tab")
    desktop.type(new_password + "\n", 20)
    window.wait_text(".settings-row__hint", "Password changed", timeout=60)
    check(not window.present(dialog), "the dialog stayed open")
    check(window.snapshot()["key"]["state"] == "ready", "the key is not ready after the change")
    html = window.session.execute("return document.documentElement.outerHTML")
    check(password not in html and new_password not in html, "a password is in the page")
    window.end()

    # The stored sign-in holds the new password: the next start signs in by itself.
    window = Window(run)
    window.find("nav.rail", timeout=30)
    window.wait_online()
    wait_for(lambda: window.snapshot()["key"]["state"] == "ready", 60, "the key after the restart")
    window.end()

    history = run.cli(user, new_password, "history", peer, installation="new-device")
    check("before the change" in history, f"the new installation read {history!r}")
    try:
        run.cli(user, password, "conversations", installation="stale")
    except Failure:
        pass
    else:
        raise Failure("the old password still signs in")


CASES = {case.__name__: case for case in (
    the_password_changes_from_settings_and_the_key_follows,
    reading_follows_focus_and_sight,
    typing_fast_sends_each_message_once,
    escape_and_right_click_are_the_programs_own,
)}

if __name__ == "__main__":
    sys.exit(main(CASES))
