"""The Contacts section in the window against Prosody; the other person is veltra-cli. Renaming,
blocking (a blocked contact's message does not arrive), unblocking and removing (the history stays).
Screenshots of the section (both themes) are taken on every run.

usage: contacts_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import sys
import time

from client_tests import Window, main
from harness import Failure, check, wait_for


def card(jid):
    return f".contact-card[data-jid='{jid}']"


def details(jid):
    return f"main .contact-details[data-jid='{jid}']"


def open_card(window, jid):
    """The contact chosen in the list shows in the main pane."""
    if not window.present(details(jid)):
        window.click(f"{card(jid)} .contact-card__head")
    window.find(f"{details(jid)} .contact-card__actions")


def press(window, jid, label):
    open_card(window, jid)
    window.click_text(f"{details(jid)} .contact-card__actions button", label)


def bodies(window, jid):
    kind, value = window.session.invoke("client_conversation_messages", {"jid": jid})
    check(kind == "ok", f"client_conversation_messages: {value}")
    return [message.get("body") for message in value]


def conversation_name(window, jid):
    for record in window.snapshot()["conversations"]["conversations"]:
        if record["jid"] == jid:
            return record["name"]
    return None


def send_as(run, peer, password, own_jid, text):
    """The other side sends; a server that refuses it for them is their failure, not the test's."""
    try:
        run.cli(peer, password, "send", own_jid, text)
        return True
    except Failure:
        return False


def contacts_are_renamed_blocked_and_removed(run):
    user, password = run.account("cora")
    peer, peer_password = run.account("pete")
    own_jid = f"{user}@{run.domain}"
    peer_jid = f"{peer}@{run.domain}"
    window = Window(run)
    window.sign_in(user, password)
    window.acknowledge_recovery_code()
    wait_for(lambda: not window.snapshot()["key"]["initialising"], 60, "the new key to be published")
    # The other side asks and is let in; presence is then shared both ways. Its first device makes
    # its key before the second starts (two new devices at once would each make one).
    run.cli(peer, peer_password, "add", own_jid)
    run.cli(peer, peer_password, "follow", "--accept-all", background=True, installation="phone")
    window.wait_text(".subscription-requests__jid", peer_jid)
    window.click_text(".subscription-requests button", "Accept")
    run.cli(peer, peer_password, "send", own_jid, "hello before anything")
    try:
        wait_for(lambda: "hello before anything" in bodies(window, peer_jid), 30, "the first message")
    except Failure:
        raise Failure(f"the first message did not arrive; held: {bodies(window, peer_jid)}; "
                      f"conversations: {[c['jid'] for c in window.snapshot()['conversations']['conversations']]}")

    window.click("nav.rail button[aria-label='Contacts']")
    window.find(card(peer_jid), timeout=30)
    window.wait_text(card(peer_jid), "sharing presence", timeout=30)
    open_card(window, peer_jid)
    window.shot("contacts-dark")
    window.click("button[title='Switch to light']")
    window.shot("contacts-light")
    window.click("button[title='Switch to dark']")

    press(window, peer_jid, "Rename")
    field = f"{details(peer_jid)} input[aria-label='Contact name']"
    window.type(field, "\ue009a\ue009\ue003")  # Ctrl+A, Backspace: the field empties
    window.type(field, "Pete from work\ue007")
    window.wait_text(f"{card(peer_jid)} .contact-card__name", "Pete from work")
    window.wait_text(f"{details(peer_jid)} h2", "Pete from work")
    wait_for(lambda: conversation_name(window, peer_jid) == "Pete from work", 20, "the conversation renamed")

    press(window, peer_jid, "Block")
    window.find(f"ul[aria-label='Blocked'] {card(peer_jid)}", timeout=20)
    send_as(run, peer, peer_password, own_jid, "sent while blocked")
    # Nothing may arrive: give the server time to have delivered it if it were going to.
    time.sleep(4)
    check("sent while blocked" not in bodies(window, peer_jid), "a blocked contact's message arrived")

    press(window, peer_jid, "Unblock")
    window.find(f"ul[aria-label='Contacts'] {card(peer_jid)}", timeout=20)
    check(send_as(run, peer, peer_password, own_jid, "sent after unblocking"), "sending after unblocking failed")
    wait_for(lambda: "sent after unblocking" in bodies(window, peer_jid), 30, "the message after unblocking")
    check("sent while blocked" not in bodies(window, peer_jid), "the blocked message came later")

    press(window, peer_jid, "Remove")
    window.click_text("[role='alertdialog'] button", "Remove")
    wait_for(lambda: not window.present(card(peer_jid)), 20, "the contact to leave the list")
    check("hello before anything" in bodies(window, peer_jid), "removing the contact lost the history")
    window.end()


CASES = {case.__name__: case for case in (contacts_are_renamed_blocked_and_removed,)}


if __name__ == "__main__":
    sys.exit(main(CASES))
