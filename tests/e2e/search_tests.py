"""Searching the local history in the window: the other person is veltra-cli. A message older than the
history the window holds after a restart is found as the user types and opens in its chat, in place and
marked. Screenshots of the Search section (both themes) are taken on every run.

usage: search_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import sys

from chat_tests import start_talking
from client_tests import Window, main
from harness import check, wait_for

FILTER = "input[placeholder='Search everything…']"
ENTER = "\ue007"
DOWN = "\ue015"
BACKSPACE = "\ue003"

# Where the row of a message sits against the message list's visible part.
ROW_IN_VIEW = """
const row = document.querySelector(`[data-message-id='${arguments[0]}']`);
const list = document.querySelector('.message-list');
if (!row || !list) return false;
const r = row.getBoundingClientRect(), l = list.getBoundingClientRect();
return r.top >= l.top - 1 && r.bottom <= l.bottom + 1;
"""

# Every message id that was marked as found, however briefly.
MARK_RECORDER = """
window.__revealed = [];
const note = (node) => {
  if (node.nodeType === 1 && node.classList.contains('message--revealed'))
    window.__revealed.push(node.getAttribute('data-message-id'));
};
new MutationObserver((changes) => {
  for (const change of changes) {
    if (change.type === 'attributes') note(change.target);
    for (const node of change.addedNodes || []) {
      if (node.nodeType !== 1) continue;
      note(node);
      node.querySelectorAll('.message--revealed').forEach(note);
    }
  }
}).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
"""


def hits(window):
    return window.session.execute(
        "return [...document.querySelectorAll('.search-hit')].map((e) => e.textContent)")


def clear_filter(window):
    count = len(window.value(FILTER) or "")
    window.type(FILTER, BACKSPACE * count)


def a_found_message_opens_in_place(run):
    window, (user, _password), (peer, peer_password) = start_talking(run, "sue", "sid")
    own = f"{user}@{run.domain}"
    run.cli(peer, peer_password, "send", own, "the zeppelin lands at noon")
    run.cli(peer, peer_password, "send", own, "filler", "--repeat", "70")
    window.wait_text(".contact-row", "filler 70", timeout=60)
    window.end()

    # After a restart the window holds only the newest messages of the chat: the store has the rest.
    window = Window(run)
    window.find("nav.rail", timeout=30)
    window.wait_online()
    window.click("nav.rail button[aria-label='Search']")
    window.type(FILTER, "zepp")
    wait_for(lambda: any("zeppelin" in text for text in hits(window)), 20, "the old message among the hits")
    check(window.session.execute("return document.querySelector('.search-hit mark')?.textContent") == "zeppelin",
          "the matched word is not marked")
    window.shot("search-dark")
    window.click("button[title='Switch to light']")
    window.shot("search-light")
    window.click("button[title='Switch to dark']")

    # A phrase, words in any order, nothing at all.
    for query, expected in (('"lands at"', 1), ("noon zepp", 1), ('"at lands"', 0), ("fill", 70)):
        clear_filter(window)
        window.type(FILTER, query)
        if expected == 0:
            window.wait_text(".search-hint", "No messages match")
        else:
            wait_for(lambda n=expected: len(hits(window)) == n, 20, f"{expected} hits for {query!r}")

    clear_filter(window)
    window.type(FILTER, "zeppelin")
    wait_for(lambda: len(hits(window)) == 1, 20, "one hit for the old message")
    window.session.execute(MARK_RECORDER)
    window.type(FILTER, DOWN + ENTER)
    window.find("section.chat-view", timeout=20)
    message_id = wait_for(lambda: window.session.execute(
        "return [...document.querySelectorAll('[data-message-id]')]"
        ".find((r) => r.textContent.includes('zeppelin'))?.getAttribute('data-message-id') ?? null"),
        20, "the old message in the chat")
    wait_for(lambda: window.session.execute(ROW_IN_VIEW, message_id), 20, "the old message in view")
    check(message_id in window.session.execute("return window.__revealed"), "the found message was not marked")
    window.shot("search-opened")
    window.end()


CASES = {case.__name__: case for case in (a_found_message_opens_in_place,)}


if __name__ == "__main__":
    sys.exit(main(CASES))
