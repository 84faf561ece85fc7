"""Two people talking: the window as one, veltra-cli as the other, against the shared Prosody of the
test run. Messages both ways with their ticks, replies, corrections and retractions both ways, the
typing notice, a failed send retried, a chat deleted on both sides and the own status reaching the
other side. Screenshots of the chat view (both themes, phone width) are taken on every run.

usage: chat_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import json
import sys
from urllib.parse import urlsplit

from client_tests import Window, main
from harness import Failure, check, wait_for
from stalling_proxy import StallingProxy

COMPOSER = "textarea[name='message']"
ENTER = "\ue007"

# Every data-status an own row has shown, in order, per message id: the ticks' whole story.
STATUS_RECORDER = """
if (!window.__statusLog) {
  window.__statusLog = {};
  const note = (row) => {
    const id = row.getAttribute('data-message-id');
    const status = row.getAttribute('data-status');
    if (!id || !status) return;
    const seen = (window.__statusLog[id] ||= []);
    if (seen[seen.length - 1] !== status) seen.push(status);
  };
  new MutationObserver((changes) => {
    for (const change of changes) {
      if (change.type === 'attributes') note(change.target);
      for (const node of change.addedNodes || []) {
        if (node.nodeType !== 1) continue;
        if (node.hasAttribute('data-status')) note(node);
        node.querySelectorAll('[data-status]').forEach(note);
      }
    }
  }).observe(document.body, { subtree: true, childList: true, attributes: true,
                              attributeFilter: ['data-status'] });
  document.querySelectorAll('[data-status]').forEach(note);
}
"""


def follow_lines(run, user, installation):
    """The JSON lines a background `follow` printed so far."""
    lines = []
    try:
        with open(run.env.output_path(f"{installation}-{user}.txt"), encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.strip()
                if line.startswith("{"):
                    try:
                        lines.append(json.loads(line))
                    except ValueError:
                        pass
    except OSError:
        pass
    return lines


def wait_followed(run, user, installation, matches, what, timeout=40):
    try:
        wait_for(lambda: any(matches(line) for line in follow_lines(run, user, installation)), timeout, what)
    except Failure:
        tail = "\n".join(json.dumps(line)[:400] for line in follow_lines(run, user, installation)[-8:])
        raise Failure(f"timed out waiting for {what}; the other side saw last:\n{tail}") from None


def message_event(line, **wanted):
    if line.get("event") != "message":
        return False
    data = line.get("data") or {}
    return all(data.get(name) == value for name, value in wanted.items())


class Chat:
    """The open chat in the window."""

    def __init__(self, window):
        self.window = window

    def open(self, name):
        self.window.click_text(".contact-row", name)
        self.window.find(COMPOSER)
        wait_for(lambda: self.window.session.execute(
            "return !document.querySelector(arguments[0])?.disabled", COMPOSER), 30, "the composer to be usable")

    def send(self, text):
        self.window.type(COMPOSER, text + ENTER)
        wait_for(lambda: self.window.value(COMPOSER) == "", 20, f"the field to clear after sending {text!r}")

    def row_id(self, text, own=None):
        """The id of the newest row whose body shows `text`."""
        script = ("const [text, own] = arguments;"
                  "const rows = [...document.querySelectorAll('[data-message-id]')]"
                  ".filter((r) => r.textContent.includes(text))"
                  ".filter((r) => own === null || r.hasAttribute('data-status') === own);"
                  "return rows.length ? rows[rows.length - 1].getAttribute('data-message-id') : null;")
        return wait_for(lambda: self.window.session.execute(script, text, own), 30, f"a row with {text!r}")

    def row_text(self, message_id):
        return self.window.session.execute(
            "return document.querySelector(`[data-message-id='${arguments[0]}']`)?.textContent ?? null", message_id)

    def action(self, message_id, label):
        """A row's hover action, pressed as the keyboard would reach it (focus inside the row shows them)."""
        done = self.window.session.execute(
            "const row = document.querySelector(`[data-message-id='${arguments[0]}']`);"
            "const button = row?.querySelector(`button[aria-label='${arguments[1]}']`);"
            "if (!button) return false; button.focus(); button.click(); return true;", message_id, label)
        check(done, f"no {label!r} action on message {message_id}")

    def statuses(self, message_id):
        return self.window.session.execute("return (window.__statusLog || {})[arguments[0]] || []", message_id)


def start_talking(run, window_stem, peer_stem):
    """The window signed in as one new user, the other as veltra-cli that has said hello already."""
    user, password = run.account(window_stem)
    peer, peer_password = run.account(peer_stem)
    window = Window(run)
    window.sign_in(user, password)
    window.acknowledge_recovery_code()
    wait_for(lambda: not window.snapshot()["key"]["initialising"], 60, "the new key to be published")
    # The other person's first message makes their key and finds the window's.
    run.cli(peer, peer_password, "send", f"{user}@{run.domain}", "hello from the other side")
    return window, (user, password), (peer, peer_password)


def a_conversation_both_ways(run):
    window, (user, _), (peer, peer_password) = start_talking(run, "wanda", "carl")
    own_jid, peer_jid = f"{user}@{run.domain}", f"{peer}@{run.domain}"
    window.session.execute(STATUS_RECORDER)
    chat = Chat(window)

    # It arrives in the list, then in the open chat.
    window.wait_text(".contact-row", "hello from the other side")
    chat.open(peer)
    hello = chat.row_id("hello from the other side", own=False)

    # The answer goes out; the other side reads it, so the ticks run from pending to read.
    run.cli(peer, peer_password, "follow", "--read", background=True, installation="phone")
    wait_for(lambda: any(line.get("event") == "key-state" and (line.get("data") or {}).get("state") == "ready"
                         for line in follow_lines(run, peer, "phone")), 60, "the other side's second device")
    chat.send("hi, good to hear from you")
    answer = chat.row_id("hi, good to hear from you", own=True)
    wait_followed(run, peer, "phone", lambda line: message_event(line, id=answer), "the answer to arrive")
    wait_for(lambda: "read" in chat.statuses(answer), 40, "the answer to be read")
    # The core coalesces its updates, so a quick reader may take the marks straight to "read"; they
    # never go back.
    story = chat.statuses(answer)
    ranks = [("sending", "sent", "delivered", "read").index(status) for status in story]
    check(ranks == sorted(ranks), f"ticks went backwards: {story}")

    # A reply from the window names the message answered.
    chat.action(hello, "Reply")
    window.wait_text(".composer", "Replying to")
    chat.send("replying to your hello")
    reply = chat.row_id("replying to your hello", own=True)
    wait_followed(run, peer, "phone", lambda line: message_event(line, id=reply, replyTo=hello), "the reply")

    # A correction from the window: the field takes the text, the other side gets the new one.
    chat.action(answer, "Edit")
    wait_for(lambda: window.value(COMPOSER) == "hi, good to hear from you", 10, "the edited text in the field")
    window.session.execute("const f = document.querySelector(arguments[0]); f.select();", COMPOSER)
    chat.send("hi, great to hear from you")
    wait_followed(run, peer, "phone",
                  lambda line: message_event(line, id=answer, body="hi, great to hear from you"), "the correction")
    window.wait_text(f"[data-message-id='{answer}']", "(edited)")

    # A retraction from the window, confirmed in a dialog that says both sides.
    chat.action(reply, "Delete")
    window.wait_text("[role='alertdialog']", "both")
    check(window.session.execute("return document.activeElement?.textContent") == "Cancel",
          "Cancel is not focused in the retract dialog")
    window.click_text("[role='alertdialog'] button", "Delete")
    wait_followed(run, peer, "phone",
                  lambda line: line.get("event") == "conversations"
                  and reply in (line.get("data") or {}).get("removedMessages", {}).get(own_jid, []),
                  "the retraction")

    # The other person replies, corrects and retracts in turn.
    theirs = run.cli(peer, peer_password, "reply", own_jid, answer, "a reply from the other side").strip()
    window.wait_text(f"[data-message-id='{theirs}']", "a reply from the other side")
    window.wait_text(f"[data-message-id='{theirs}']", "great to hear")
    window.shot("chat-dark")
    window.click("button[title='Switch to light']")
    window.find("body.light")
    window.shot("chat-light")
    window.click("button[title='Switch to dark']")
    window.session.command("POST", "/window/rect", {"width": 390, "height": 760})
    wait_for(lambda: window.session.execute("return window.innerWidth") <= 400, 10, "the narrow window")
    window.shot("chat-phone")
    run.cli(peer, peer_password, "edit", own_jid, theirs, "a corrected reply")
    window.wait_text(f"[data-message-id='{theirs}']", "a corrected reply")
    run.cli(peer, peer_password, "retract", own_jid, theirs)
    wait_for(lambda: "a corrected reply" not in (chat.row_text(theirs) or ""), 30, "their retraction")

    # Typing shows while they type and goes once they pause.
    typist = run.cli(peer, peer_password, "typing", own_jid, background=True, installation="cli")
    window.wait_text("[role='status']", f"{peer} is typing", timeout=20)
    typist.wait(timeout=30)
    wait_for(lambda: not any("is typing" in text for text in window.texts("[role='status']")), 20,
             "the typing notice to go")

    check(peer_jid in json.dumps(window.snapshot()["conversations"]["order"]), "the conversation left the list")
    window.end()


def a_failed_send_is_retried(run):
    user, password = run.account("rhea")
    late, late_password = run.account("lateo")
    window = Window(run)
    window.sign_in(user, password)
    window.acknowledge_recovery_code()
    window.session.execute(STATUS_RECORDER)
    # Nobody can encrypt to a user who never signed in: the send fails and says so.
    kind, value = window.session.invoke("client_open_contact", {"jid": f"{late}@{run.domain}", "name": None})
    check(kind == "ok", f"open contact: {value}")
    chat = Chat(window)
    chat.open(late)
    chat.send("are you there yet?")
    first = chat.row_id("are you there yet?", own=True)
    wait_for(lambda: window.present(f"[data-message-id='{first}'] button[aria-label='Retry sending']"), 60,
             "the failed send to offer Retry")
    window.shot("chat-failed")
    # Once they have a key, Retry sends it and their receipt raises it.
    run.cli(late, late_password, "follow", background=True)
    wait_for(lambda: any(line.get("event") == "key-state" and (line.get("data") or {}).get("state") == "ready"
                         for line in follow_lines(run, late, "cli")), 60, "the late user's key")
    wait_for(lambda: not window.snapshot()["key"]["initialising"], 30, "the window's key")

    retry = f"[data-message-id='{first}'] button[aria-label='Retry sending']"

    def retried():
        # The key may be published a moment after it is ready: pressing Retry again is the user's way.
        if window.present(retry):
            window.click(retry, timeout=5)
        return any(message_event(line, id=first, body="are you there yet?") for line in follow_lines(run, late, "cli"))
    wait_for(retried, 90, "the retried message to reach the other side", interval=1.0)
    wait_for(lambda: chat.statuses(first)[-1] in ("delivered", "read"), 30, "the retried message's receipt")
    window.end()


def the_ticks_follow_a_message_from_the_clock_to_two(run):
    # The window reaches the server through a relay that can hold everything for a moment.
    url = urlsplit(run.env.env["VELTRA_SERVICE_WS_URL"])
    proxy = StallingProxy("127.0.0.1", url.port)
    run.env.env["VELTRA_SERVICE_WS_URL"] = url._replace(netloc=f"{url.hostname}:{proxy.port}").geturl()
    try:
        # The other person has a key and has gone offline.
        window, _, (peer, peer_password) = start_talking(run, "tina", "tomo")
        window.session.execute(STATUS_RECORDER)
        chat = Chat(window)
        window.wait_text(".contact-row", "hello from the other side")
        chat.open(peer)

        def shows(message_id, status):
            return window.present(f"[data-message-id='{message_id}'][data-status='{status}']")

        # Nothing reaches the server yet: the clock.
        proxy.stall()
        chat.send("on its way")
        sent = chat.row_id("on its way", own=True)
        check(shows(sent, "sending"), f"not pending while nothing got through: {chat.statuses(sent)}")
        window.shot("ticks-sending")
        # The server has it: one tick, and no more while the other person is away.
        proxy.resume()
        wait_for(lambda: shows(sent, "sent"), 30, "one tick once the server has the message")
        window.shot("ticks-sent")
        # They come back and their device confirms it: two ticks.
        run.cli(peer, peer_password, "follow", background=True, installation="phone")
        wait_followed(run, peer, "phone", lambda line: message_event(line, id=sent), "the message at the other side")
        wait_for(lambda: shows(sent, "delivered"), 30, "two ticks once the other side has it")
        window.shot("ticks-delivered")
        story = chat.statuses(sent)
        check(story == ["sending", "sent", "delivered"], f"the ticks' story: {story}")
        window.end()
    finally:
        proxy.close()


def deleting_a_chat_removes_it_on_both_sides(run):
    window, (user, _), (peer, peer_password) = start_talking(run, "dora", "dean")
    own_jid = f"{user}@{run.domain}"
    run.cli(peer, peer_password, "follow", background=True, installation="phone")
    chat = Chat(window)
    window.wait_text(".contact-row", "hello from the other side")
    chat.open(peer)
    window.click("button[aria-label='More']")
    window.click_text("[role='menu'] [role='menuitem']", "Удалить чат")
    window.wait_text("[role='alertdialog']", "both")
    check(window.session.execute("return document.activeElement?.textContent") == "Cancel",
          "Cancel is not focused in the delete dialog")
    window.shot("delete-chat")
    window.click_text("[role='alertdialog'] button", "Delete chat")
    wait_for(lambda: not any(peer in text for text in window.texts(".contact-row")), 30, "the chat to go here")
    check(not window.present(COMPOSER), "the deleted chat stays open")
    wait_followed(run, peer, "phone",
                  lambda line: line.get("event") == "conversations"
                  and own_jid in (line.get("data") or {}).get("removedConversations", []),
                  "the chat to go on the other side")
    window.end()


def the_status_choice_reaches_the_other_side(run):
    user, password = run.account("stella")
    peer, peer_password = run.account("sam")
    own_jid = f"{user}@{run.domain}"
    window = Window(run)
    window.sign_in(user, password)
    window.acknowledge_recovery_code()
    # The other side asks to see the window's presence and is let in.
    run.cli(peer, peer_password, "add", own_jid)
    run.cli(peer, peer_password, "follow", background=True, installation="phone")
    window.wait_text(".subscription-requests__jid", f"{peer}@{run.domain}")
    window.click_text(".subscription-requests button", "Accept")
    window.click("button.status-button:not(.status-button--xstatus)")
    window.shot("status-picker")
    window.click("button.standard-list__row[aria-label='Занят']")

    def shows_busy(line):
        if line.get("event") != "conversations":
            return False
        return any(record.get("jid") == own_jid and record.get("standardType") == "occupied"
                   for record in (line.get("data") or {}).get("conversations", []))
    wait_followed(run, peer, "phone", shows_busy, "the busy status on the other side")
    window.end()


CASES = {case.__name__: case for case in (
    a_conversation_both_ways,
    a_failed_send_is_retried,
    the_ticks_follow_a_message_from_the_clock_to_two,
    deleting_a_chat_removes_it_on_both_sides,
    the_status_choice_reaches_the_other_side,
)}


if __name__ == "__main__":
    sys.exit(main(CASES))
