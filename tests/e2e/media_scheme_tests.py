"""Media by handle: the window shows and reads a picture, a file and a voice note from the other side
through the host's media scheme, and no base64 crosses the command channel for them; handles made up, of
another message or shaped like a path are refused; the page reaches the scheme neither by a link nor by
navigation. The other way, a picture, a large file and a voice note from the window go to the host as
request bodies on the scheme, again with no base64 on the channel.

usage: media_scheme_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import os
import sys

from chat_tests import Chat, start_talking, wait_followed
from client_tests import main
from harness import check, wait_for
from media_tests import (CHOOSE_FILE, follow_from_a_second_device, in_row, media_row, png, saved_media,
                         sha256_of)

# Every text the channel carries, both ways, as the page's document sees it.
RECORD_CHANNEL = """
if (!window.__channel) {
  window.__channel = [];
  for (const name of ['veltra:invoke', 'veltra:reply', 'veltra:event']) {
    document.addEventListener(name, (event) => window.__channel.push(String(event.detail)));
  }
}
"""

# The longest run of base64 characters in the recorded traffic since `from`.
LONGEST_BASE64 = """
let longest = 0;
for (const text of window.__channel.slice(arguments[0])) {
  for (const run of text.match(/[A-Za-z0-9+\\/]{64,}={0,2}/g) || []) longest = Math.max(longest, run.length);
}
return longest;
"""

# The SHA-256 of what a handle reads, or the error.
READ_HANDLE = """
const [uri, done] = arguments;
fetch(uri).then(async (response) => {
  if (!response.ok) { done('status ' + response.status); return; }
  const digest = await crypto.subtle.digest('SHA-256', await response.arrayBuffer());
  done([...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''));
}, (error) => done('refused: ' + error));
"""

# The handles of a conversation's messages, by id (a snapshot read, not bytes).
HANDLES = """
const [jid, done] = arguments;
window.veltra.invoke('client_conversation_messages', { jid }).then(
  (messages) => done(Object.fromEntries(messages.filter((m) => m.mediaSource).map((m) => [m.id, m.mediaSource]))),
  (error) => done({ error: String(error) }));
"""


def media_from_the_other_side_comes_by_handle_and_only_by_its_own(run):
    window, (user, _), (peer, peer_password) = start_talking(run, "hana", "hugo")
    own_jid = f"{user}@{run.domain}"
    peer_jid = f"{peer}@{run.domain}"
    chat = Chat(window)
    chat.open(peer)
    window.session.execute(RECORD_CHANNEL)
    recorded_from = window.session.execute("return window.__channel.length")

    picture = os.path.join(run.env.root, "teal.png")
    with open(picture, "wb") as f:
        f.write(png(200, 150, (20, 160, 150)))
    document = os.path.join(run.env.root, "minutes.pdf")
    with open(document, "wb") as f:
        f.write(b"%PDF-1.4\n" + os.urandom(200 * 1024) + b"\n%%EOF\n")
    recording = os.path.join(run.env.root, "note.m4a")
    with open(recording, "wb") as f:
        f.write(os.urandom(64 * 1024))
    got_picture = run.cli(peer, peer_password, "send-file", own_jid, picture, "--caption", "teal").strip()
    got_file = run.cli(peer, peer_password, "send-file", own_jid, document).strip()
    got_voice = run.cli(peer, peer_password, "send-file", own_jid, recording, "--kind", "voice", "--mime",
                        "audio/mp4", "--duration", "3").strip()

    wait_for(lambda: in_row(window, got_picture, "return row.querySelector(\"[data-loaded='true']\") !== null"),
             40, "the picture to show")
    source = in_row(window, got_picture, "return row.querySelector(\"[data-testid='media-image']\").src")
    check(source.startswith("veltra-media:"), f"the picture is drawn from its handle: {source}")
    wait_for(lambda: in_row(window, got_file, "return row.querySelector(\"button[aria-label='Download minutes.pdf']\") !== null"),
             40, "the file card")
    wait_for(lambda: in_row(window, got_voice, "return row.querySelector(\"[data-testid='voice-player']\") !== null"),
             40, "the voice note")

    handles = window.session.execute_async(HANDLES, peer_jid)
    check(all(handles.get(i, "").startswith("veltra-media:") for i in (got_picture, got_file, got_voice)),
          f"each media message has its handle: {handles}")
    for message_id, path in ((got_picture, picture), (got_file, document), (got_voice, recording)):
        read = window.session.execute_async(READ_HANDLE, handles[message_id])
        check(read == sha256_of(path), f"the bytes read by handle equal the file sent ({path}): {read}")
    longest = window.session.execute(LONGEST_BASE64, recorded_from)
    check(longest < 1024, f"no media crossed the channel as base64 (longest run {longest} characters)")

    # Handles the core did not hand out for that message.
    own = handles[got_picture]
    other = handles[got_file]
    reference, mac = own.split(":", 1)[1].split(".")
    refused = {
        "a guessed handle": "veltra-media:" + "61" * 20 + "." + "0" * 32,
        "another message's reference under this one's MAC": other.split(".")[0] + "." + mac,
        "a changed MAC": own[:-1] + ("0" if own[-1] != "0" else "1"),
        "a path": "veltra-media:/etc/passwd",
        "a relative path": "veltra-media:../../veltra.db",
        "a folder form": "veltra-media://" + reference + "/" + mac,
    }
    for what, uri in refused.items():
        read = window.session.execute_async(READ_HANDLE, uri)
        check(read.startswith("refused") or read.startswith("status"), f"{what} is refused: {read}")

    # Neither a link nor navigation leaves the page for the scheme.
    page = window.session.execute("return location.href")
    window.session.execute(
        "const a = document.createElement('a'); a.href = arguments[0]; a.textContent = 'the picture';"
        "a.id = 'media-link'; document.body.prepend(a);", own)
    window.click("#media-link")
    window.session.execute("location.href = arguments[0];", own)
    wait_for(lambda: window.session.execute("return document.readyState") == "complete", 10, "the page to settle")
    check(window.session.execute("return location.href") == page, "the page stayed where it was")
    check(window.present("[data-message-id]"), "the conversation is still shown")
    window.end()


# A file of `size` pseudo-random bytes made in the page and chosen as the user would; its SHA-256.
CHOOSE_GENERATED = """
const [name, size, done] = arguments;
(async () => {
  const bytes = new Uint8Array(size);
  let state = 2463534242;
  for (let i = 0; i < size; i += 1) {
    state ^= state << 13; state ^= state >>> 17; state ^= state << 5;
    bytes[i] = state & 0xff;
  }
  const file = new File([bytes], name, { type: 'application/octet-stream' });
  const digest = await crypto.subtle.digest('SHA-256', bytes);
  const input = document.querySelector('input.composer-chooser');
  const chosen = new DataTransfer();
  chosen.items.add(file);
  input.files = chosen.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  done([...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''));
})().catch((error) => done('error: ' + error));
"""


def arrived_at(run, peer, message_id, what):
    wait_followed(run, peer, "phone", lambda line: line.get("event") == "message"
                  and (line.get("data") or {}).get("id") == message_id, what)


def media_from_the_window_goes_as_request_bodies(run):
    window, (user, _), (peer, peer_password) = start_talking(run, "iris", "ivan")
    own_jid = f"{user}@{run.domain}"
    follow_from_a_second_device(run, peer, peer_password)
    chat = Chat(window)
    chat.open(peer)
    window.session.execute(RECORD_CHANNEL)
    recorded_from = window.session.execute("return window.__channel.length")

    digest = window.session.execute_async(CHOOSE_FILE, "dot.png", "image/png", "")
    window.type("textarea[name='message']", "a dot\ue007")
    picture = media_row(window, "[data-testid='media-image']", True)
    arrived_at(run, peer, picture, "the picture to arrive")
    path, _ = saved_media(run, peer, peer_password, own_jid, picture, "dot.png")
    check(sha256_of(path) == digest, "the other side holds the picture's bytes")

    digest = window.session.execute_async(CHOOSE_GENERATED, "archive.bin", 3 * 1024 * 1024 + 17)
    check(len(digest) == 64, f"the generated file: {digest}")
    window.type("textarea[name='message']", "\ue007")
    large = media_row(window, "button[aria-label='Download archive.bin']", True)
    arrived_at(run, peer, large, "the large file to arrive")
    path, _ = saved_media(run, peer, peer_password, own_jid, large, "archive.bin")
    check(sha256_of(path) == digest, "the other side holds the large file's bytes")

    window.click("button[aria-label='Attach']")
    window.click_text("[role='menuitem']", "Voice message")
    wait_for(lambda: window.session.execute(
        "return document.querySelector(\"[data-testid='recording-pill']\")?.textContent.includes('1s')"),
        15, "a second of recording")
    window.click("[data-testid='recording-pill'] button[aria-label='Send voice']")
    voice = media_row(window, "[data-testid='voice-player']", True)
    arrived_at(run, peer, voice, "the voice note to arrive")
    path, described = saved_media(run, peer, peer_password, own_jid, voice, "note.m4a")
    check(described.get("size", 0) > 1000, f"a real recording: {described}")

    longest = window.session.execute(LONGEST_BASE64, recorded_from)
    check(longest < 1024, f"no media crossed the channel as base64 (longest run {longest} characters)")
    commands = window.session.execute(
        "return window.__channel.slice(arguments[0]).filter((t) => t.includes('client_stage_media_piece')"
        " || t.includes('\"client_send_media\"') || t.includes('\"client_send_voice\"')).length", recorded_from)
    check(commands == 0, f"{commands} base64 commands were used")

    # A body for a token the host never gave is refused.
    refused = window.session.execute_async(
        "const done = arguments[0]; fetch('veltra-media:upload/' + crypto.randomUUID(), "
        "{ method: 'POST', body: new Uint8Array([120]) }).then((r) => done('status ' + r.status), "
        "(e) => done('refused: ' + e));")
    check(refused.startswith("refused") or refused.startswith("status 4"), f"an unknown token is refused: {refused}")
    window.end()


CASES = {case.__name__: case for case in (
    media_from_the_other_side_comes_by_handle_and_only_by_its_own,
    media_from_the_window_goes_as_request_bodies,
)}


if __name__ == "__main__":
    sys.exit(main(CASES))
