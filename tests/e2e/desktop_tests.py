"""The program as a desktop starts it: an xmpp: link given to a second start opens that chat in the
running window; and the update flow end to end — a release server of the tests' own (HTTPS with its
own CA, packages signed with a key it makes) and a stand-in for the system's package service on the
window's D-Bus session.

usage: desktop_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import sys

from chat_tests import start_talking
from client_tests import main
from harness import check, close_window_like_a_window_manager, wait_for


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


CASES = {function.__name__: function for function in (
    an_xmpp_link_opens_the_chat_in_the_running_window,
)}

if __name__ == "__main__":
    sys.exit(main(CASES))
