"""Desktop notifications and the unread count, with a test notification server in the window's D-Bus
session (notification_daemon.py) and veltra-cli as the other person, against the shared Prosody of the
test run. A message to the hidden window is told once and its click opens the chat; a burst of ten is one
notification, updated; two hundred messages caught up after a restart raise none, while the launcher
count follows the unread total; a smiley code in a received message is drawn.

usage: notification_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import json
import os
import subprocess
import sys
import time

from chat_tests import COMPOSER, follow_lines, message_event, start_talking, wait_followed
from client_tests import Window, main
from harness import Failure, capture_screen, check, close_window_like_a_window_manager, wait_for


def use_notification_server(run):
    path = run.env.output_path("notifications.jsonl")
    run.env.env["VELTRA_E2E_NOTIFICATION_LOG"] = path
    return path


def logged(path, kind=None):
    try:
        with open(path) as f:
            entries = [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []
    return [e for e in entries if kind is None or e["kind"] == kind]


def click_notification(path, notification_id):
    with open(path + ".commands", "a") as f:
        f.write(f"click {notification_id}\n")


def hide(window):
    close_window_like_a_window_manager(window.run.env.env["DISPLAY"], "Veltra")
    wait_for(lambda: window.session.execute("return document.visibilityState") == "hidden", 10, "the window to hide")


def open_chat_of(window):
    """The bare JID of the conversation shown in the window, or None."""
    return window.session.execute("return document.querySelector('.chat-header')?.textContent ?? null")


def a_hidden_window_is_told_once_and_a_click_opens_the_chat(run):
    log = use_notification_server(run)
    window, (user, _), (peer, peer_password) = start_talking(run, "nora", "paul")
    own_jid = f"{user}@{run.domain}"
    wait_for(lambda: any(e["count"] >= 1 for e in logged(log, "launcher")), 30, "the unread count on the launcher")
    # An X server without a window manager gives the window no focus, so the greeting may have raised a
    # notification: clicking it ends it, so that the next message starts a new one.
    try:
        greeting = wait_for(lambda: logged(log, "notify"), 5, "the greeting's notification")[-1]
        click_notification(log, greeting["id"])
        wait_for(lambda: logged(log, "clicked"), 10, "the click")
    except Failure:  # none was raised
        pass

    hide(window)
    before = len(logged(log, "notify"))
    run.cli(peer, peer_password, "send", own_jid, "are you there? <b>bold</b> & :smile:")
    try:
        notice = wait_for(lambda: logged(log, "notify")[before:], 30, "a notification")[0]
    except Failure as failure:
        raise Failure(f"{failure}: {logged(log)}") from None
    check(notice["summary"] == peer, f"titled by the sender: {notice}")
    check(notice["body"] == "are you there? &lt;b&gt;bold&lt;/b&gt; &amp; :smile:", f"the text, escaped: {notice}")
    check("default" in notice["actions"], f"a click action: {notice}")
    check(notice["app"] == "Veltra", f"the source: {notice}")
    time.sleep(1.5)
    check(len(logged(log, "notify")) == before + 1, f"one notification: {logged(log, 'notify')[before:]}")

    click_notification(log, notice["id"])
    try:
        wait_for(lambda: window.session.execute("return document.visibilityState") == "visible", 10,
                 "the window to come forward")
    except Failure as failure:
        raise Failure(f"{failure}: {logged(log)}") from None
    wait_for(lambda: peer in (open_chat_of(window) or ""), 10, "the sender's chat to open")
    window.find(COMPOSER)
    # The panel's tray icon carried the badge while the message was unread, and is the plain logo again.
    tray = run.env.env["VELTRA_E2E_TRAY_LOG"]
    plain = logged(tray, "item")[0]
    check(any(e["cyan"] > plain["cyan"] + 100 for e in logged(tray, "icon")), f"no badge on the tray icon: {plain}")
    wait_for(lambda: logged(tray, "icon")[-1]["digest"] == plain["digest"], 10, "the plain tray icon once read")
    # The code in the received message is drawn as a smiley.
    window.find("[data-message-id] svg.smiley[data-smiley='smile']")
    window.shot("notification-smiley")

    # Ten quick messages to the hidden window: one notification, replaced in place, ending with the last.
    hide(window)
    before = len(logged(log, "notify"))
    run.cli(peer, peer_password, "send", own_jid, "burst", "--repeat", "10")
    wait_for(lambda: any(e["body"] == "burst 10" for e in logged(log, "notify")[before:]), 30,
             "the notification of the last message")
    time.sleep(2)
    burst = logged(log, "notify")[before:]
    check(len({e["id"] for e in burst}) == 1, f"one notification for the burst: {burst}")
    check(len(burst) <= 4, f"updates spaced out, not one per message: {burst}")
    check(burst[-1]["summary"] == f"{peer} (10 new messages)", f"the count in the title: {burst[-1]}")


def act_on(path, command):
    with open(path + ".commands", "a") as f:
        f.write(command + "\n")


def notified(run, log, peer, peer_password, own_jid, text):
    """Sends `text` to the hidden window as the other person; the notification it raised."""
    before = len(logged(log, "notify"))
    run.cli(peer, peer_password, "send", own_jid, text)
    try:
        return wait_for(lambda: [e for e in logged(log, "notify")[before:] if e["body"] == text], 30,
                        f"the notification of {text!r}")[0]
    except Failure as failure:
        raise Failure(f"{failure}: {logged(log)}") from None


def mark_as_read_and_a_reply_from_the_notification(run):
    """The notification's own actions work without the window: "Mark as read" reads the chat (the other side
    hears it), and the reply field sends the answer; where the server has no reply field, none is offered."""
    log = use_notification_server(run)
    window, (user, _), (peer, peer_password) = start_talking(run, "rhea", "stan")
    own_jid = f"{user}@{run.domain}"
    run.cli(peer, peer_password, "follow", background=True, installation="phone")
    wait_for(lambda: any(line.get("event") == "key-state" and (line.get("data") or {}).get("state") == "ready"
                         for line in follow_lines(run, peer, "phone")), 60, "the other side's second device")
    # The chat stays unopened: the greeting is unread (and may have raised the notification that follows).
    hide(window)
    notice = notified(run, log, peer, peer_password, own_jid, "did you get my letter?")
    actions = dict(zip(notice["actions"][::2], notice["actions"][1::2]))
    check(actions.get("mark-read") == "Mark as read" and "inline-reply" in actions, f"the actions: {notice}")
    check(notice["replyPlaceholder"] == f"Reply to {peer}", f"the reply field's hint: {notice}")
    try:
        wait_for(lambda: logged(log, "launcher") and logged(log, "launcher")[-1]["count"] >= 1, 20, "the unread count")
    except Failure as failure:
        raise Failure(f"{failure}: {logged(log)}") from None
    act_on(log, f"action {notice['id']} mark-read")
    wait_for(lambda: logged(log, "launcher")[-1]["count"] == 0, 20, "the chat to be read")
    wait_followed(run, peer, "phone", lambda line: line.get("event") == "read-marker", "the read marker")
    check(window.session.execute("return document.visibilityState") == "hidden", "the window came forward")

    notice = notified(run, log, peer, peer_password, own_jid, "and the parcel?")
    act_on(log, f"reply {notice['id']} yes, both arrived")
    wait_followed(run, peer, "phone", lambda line: message_event(line, body="yes, both arrived"),
                  "the reply to arrive")
    wait_for(lambda: logged(log, "launcher")[-1]["count"] == 0, 20, "the answered chat to be read")
    wait_for(lambda: any(e["kind"] == "closed" and e["id"] == notice["id"] for e in logged(log)), 10,
             "the answered notification to close")
    check(window.session.execute("return document.visibilityState") == "hidden", "the window came forward")

    # A server without the reply field: "Mark as read" only.
    act_on(log, "inline-reply off")
    time.sleep(0.3)
    notice = notified(run, log, peer, peer_password, own_jid, "one more thing")
    check("inline-reply" not in notice["actions"] and "mark-read" in notice["actions"], f"the actions: {notice}")


def the_notifications_actions_on_a_desktop(run):
    """The desktop's own notification server (GNOME's fallback one) draws a message's notification with its
    actions on the screen; saved as a screenshot."""
    run.env.env["VELTRA_E2E_DESKTOP_NOTIFICATIONS"] = "1"
    window, (user, _), (peer, peer_password) = start_talking(run, "nina", "otto")
    hide(window)
    run.cli(peer, peer_password, "send", f"{user}@{run.domain}", "are we still on for tonight?")
    display = run.env.env["DISPLAY"]
    bubble = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "notification-daemon"],
                                             env=run.env.env, capture_output=True, text=True).stdout.split(), 30,
                      "the notification on screen")
    time.sleep(0.5)
    folder = os.environ.get("VELTRA_SCREENSHOT_DIR") or run.env.root
    os.makedirs(folder, exist_ok=True)
    capture_screen(display, os.path.join(folder, "notification-actions.png"))
    check(bubble, "no notification drawn")


def catching_up_raises_nothing_and_the_count_follows(run):
    log = use_notification_server(run)
    window, (user, _), (peer, peer_password) = start_talking(run, "olga", "ivan")
    own_jid = f"{user}@{run.domain}"
    window.end()
    # The greeting may have raised one (no window manager, no focus); only what follows counts.
    before = len(logged(log, "notify"))

    # While the window is closed, two hundred messages wait on the server.
    run.cli(peer, peer_password, "send", own_jid, "while you were away", "--repeat", "200")

    window = Window(run)
    window.find("nav.rail", timeout=30)
    window.wait_online()
    hide(window)
    # Unread before the restart is not carried over; the two hundred are.
    try:
        wait_for(lambda: logged(log, "launcher")[-1]["count"] >= 200, 90, "the launcher count of everything unread")
    except Failure as failure:
        raise Failure(f"{failure}: launcher counts {[e['count'] for e in logged(log, 'launcher')]}") from None
    time.sleep(2)
    check(not logged(log, "notify")[before:], f"catching up raised notifications: {logged(log, 'notify')[before:][:3]}")
    # Fewer updates than messages: the count goes out when the total changes, not per event.
    counts = [e["count"] for e in logged(log, "launcher")]
    check(len(counts) < 60, f"a launcher update per message: {len(counts)}")

    caught_up = logged(log, "launcher")[-1]["count"]
    # A live message after the catch-up is told as usual.
    run.cli(peer, peer_password, "send", own_jid, "and now live")
    notice = wait_for(lambda: logged(log, "notify")[before:], 30, "a notification for the live message")[0]
    check(notice["body"] == "and now live", f"the live message: {notice}")
    wait_for(lambda: logged(log, "launcher")[-1]["count"] == caught_up + 1, 20, "the count to follow")


CASES = {case.__name__: case for case in (
    a_hidden_window_is_told_once_and_a_click_opens_the_chat,
    catching_up_raises_nothing_and_the_count_follows,
    mark_as_read_and_a_reply_from_the_notification,
    the_notifications_actions_on_a_desktop,
)}

if __name__ == "__main__":
    sys.exit(main(CASES))
