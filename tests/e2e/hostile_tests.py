"""A stranger who means harm: a raw XMPP client (hostile_peer) sends what no honest client would to a
signed-in window, and the window stays whole, quick and discreet.

usage: hostile_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import sys

from client_tests import Window, main, service_settings
from harness import check, wait_for
from hostile_peer import HostilePeer

# The longest stretch the page's main thread was busy, from a probe that ticks through a message
# channel (nothing throttles it, unlike timers) and keeps the largest gap between two ticks.
BUSY_PROBE = """
if (!window.__busy) {
  window.__busy = { longest: 0 };
  const channel = new MessageChannel();
  let last = performance.now();
  channel.port1.onmessage = () => {
    const now = performance.now();
    window.__busy.longest = Math.max(window.__busy.longest, now - last);
    last = now;
    setTimeout(() => { last = performance.now(); channel.port2.postMessage(0); }, 0);
  };
  channel.port2.postMessage(0);
}
window.__busy.longest = 0;
"""


def signed_in_window(run, stem):
    user, password = run.account(stem)
    window = Window(run)
    window.sign_in(user, password)
    window.acknowledge_recovery_code()
    window.wait_online()
    return window, f"{user}@{run.domain}"


def stranger(run, stem="stranger"):
    user, password = run.account(stem)
    peer = HostilePeer(service_settings(run.arguments.services_dir), user, password)
    run.helpers.append(_Closing(peer))
    return peer, user


class _Closing:
    """Lets Run.clean_up end a peer as it ends a helper process."""

    def __init__(self, peer):
        self.peer = peer

    def poll(self):
        self.peer.close()
        return 0


def a_body_of_brackets_shows_at_once(run):
    window, own = signed_in_window(run, "brackets")
    peer, name = stranger(run)
    brackets = 250_000
    peer.chat(own, "https://x" + ")" * brackets, message_id="brackets-1")
    window.find(".contact-row", timeout=30)
    window.wait_text(".contact-row", name, timeout=30)
    window.session.execute(BUSY_PROBE)
    window.click_text(".contact-row", name)
    shown = ("const row = document.querySelector('[data-message-id=\"brackets-1\"]');"
             "if (!row) return null;"
             "const links = [...row.querySelectorAll('a')].map((a) => a.getAttribute('href'));"
             "const more = [...row.querySelectorAll('button')].filter((b) => b.textContent === 'Show more');"
             "return { links, length: row.textContent.length, more: more.length };")
    result = wait_for(lambda: window.session.execute(shown), 60, "the row of brackets")
    busy = window.session.execute("return window.__busy.longest")
    print(f"longest main-thread stretch while the chat of brackets opened: {busy:.1f} ms")
    check(result["links"] == ["https://x"], f"links in the row: {result['links']}")
    check(result["more"] == 1 and result["length"] < 10_000, f"the body is not folded: {result}")
    window.click_text(".message__more", "Show more")
    wait_for(lambda: (window.session.execute(shown) or {}).get("length", 0) > result["length"], 10,
             "more of the body after Show more")
    window.shot("hostile-brackets")
    window.end()


def ids_sent_first_by_a_stranger_take_nothing_from_a_contact(run):
    window, own = signed_in_window(run, "squat")
    squatter, squatter_name = stranger(run, "squatter")
    contact, contact_name = stranger(run, "contact")
    for number in (1, 2, 3):
        squatter.chat(own, f"squatted {number}", message_id=f"msg{number}")
    window.wait_text(".contact-row", squatter_name, timeout=30)
    for number in (1, 2, 3):
        contact.chat(own, f"real words {number}", message_id=f"msg{number}")
    window.wait_text(".contact-row", contact_name, timeout=30)
    window.click_text(".contact-row", contact_name)
    bodies = "return [...document.querySelectorAll('[data-message-id]')].map((row) => row.textContent);"
    shown = wait_for(lambda: (lambda rows: rows if sum("real words" in row for row in rows) == 3 else None)(
        window.session.execute(bodies)), 30, "the contact's three messages")
    check(not any("squatted" in row for row in shown), f"the stranger's words in the contact's chat: {shown}")
    window.shot("hostile-id-squatting")
    window.end()

    # Kept across a restart, both conversations whole.
    window = Window(run)
    window.find("nav.rail", timeout=30)
    for name, words in ((contact_name, "real words"), (squatter_name, "squatted")):
        window.click_text(".contact-row", name)
        wait_for(lambda: sum(words in row for row in window.session.execute(bodies)) == 3, 30,
                 f"three messages with {name} after a restart")
    window.end()


CASES = {case.__name__: case for case in (
    a_body_of_brackets_shows_at_once,
    ids_sent_first_by_a_stranger_take_nothing_from_a_contact,
)}

if __name__ == "__main__":
    sys.exit(main(CASES))
