"""Media between two people: the window as one, veltra-cli as the other, against the shared Prosody of the
test run with its HTTP file share over TLS. A voice note recorded from WebKit's mock microphone goes out
and one comes back and plays; pictures and files travel both ways with equal bytes; a picture opens in
the viewer and saves; a file saves through the (test) save location; active content is only a file.

usage: media_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import hashlib
import json
import os
import struct
import sys
import zlib

from chat_tests import Chat, follow_lines, start_talking, wait_followed
from client_tests import main
from harness import check, wait_for

# A file chosen in the composer: the page makes it (a PNG drawn on a canvas, or text) and hands it to the
# composer's file input as the desktop's chooser would; the SHA-256 of its bytes comes back.
CHOOSE_FILE = """
const [name, type, text, done] = arguments;
(async () => {
  let blob;
  if (type === 'image/png') {
    const canvas = document.createElement('canvas');
    canvas.width = 96; canvas.height = 64;
    const g = canvas.getContext('2d');
    g.fillStyle = '#2a7'; g.fillRect(0, 0, 96, 64);
    g.fillStyle = '#fff'; g.fillRect(12, 12, 30, 30);
    blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
  } else {
    blob = new Blob([text], { type });
  }
  const file = new File([blob], name, { type });
  const digest = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
  const input = document.querySelector('input.composer-chooser');
  const chosen = new DataTransfer();
  chosen.items.add(file);
  input.files = chosen.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  done([...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''));
})().catch((error) => done('error: ' + error));
"""


def png(width, height, colour):
    """A small real PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + bytes(colour) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def saved_media(run, peer, peer_password, own_jid, message_id, name):
    """The other side writes a message's media to a file; its path and the tool's description."""
    path = os.path.join(run.env.root, name)
    line = run.cli(peer, peer_password, "save-media", own_jid, message_id, path)
    return path, json.loads(line.strip().splitlines()[-1])


def follow_from_a_second_device(run, peer, peer_password):
    run.cli(peer, peer_password, "follow", background=True, installation="phone")
    wait_for(lambda: any(line.get("event") == "key-state" and (line.get("data") or {}).get("state") == "ready"
                         for line in follow_lines(run, peer, "phone")), 60, "the other side's second device")


def media_row(window, css, own):
    """The id of the newest row (own or not) holding an element matching `css`."""
    script = ("const [css, own] = arguments;"
              "const rows = [...document.querySelectorAll('[data-message-id]')]"
              ".filter((r) => r.querySelector(css) && r.hasAttribute('data-status') === own);"
              "return rows.length ? rows[rows.length - 1].getAttribute('data-message-id') : null;")
    return wait_for(lambda: window.session.execute(script, css, own), 40, f"a row with {css!r}")


def in_row(window, message_id, script):
    return window.session.execute(
        "const row = document.querySelector(`[data-message-id='${arguments[0]}']`);"
        "if (!row) return null;" + script, message_id)


def a_voice_note_goes_out_and_one_comes_back_and_plays(run):
    window, (user, _), (peer, peer_password) = start_talking(run, "vera", "victor")
    own_jid, peer_jid = f"{user}@{run.domain}", f"{peer}@{run.domain}"
    follow_from_a_second_device(run, peer, peer_password)
    chat = Chat(window)
    chat.open(peer)

    # Recorded from WebKit's mock microphone for about two seconds, then sent from the pill.
    window.click("button[aria-label='Attach']")
    window.click_text("[role='menuitem']", "Voice message")
    window.find("[data-testid='recording-pill']")
    wait_for(lambda: window.session.execute(
        "return document.querySelector(\"[data-testid='recording-pill']\")?.textContent.includes('2s')"),
        15, "two seconds of recording")
    window.shot("voice-recording")
    window.click("[data-testid='recording-pill'] button[aria-label='Send voice']")
    sent = media_row(window, "[data-testid='voice-player']", True)

    wait_followed(run, peer, "phone", lambda line: line.get("event") == "message"
                  and (line.get("data") or {}).get("id") == sent, "the voice note to arrive")
    arrived = next(line["data"] for line in follow_lines(run, peer, "phone")
                   if line.get("event") == "message" and line["data"].get("id") == sent)
    check(arrived.get("mediaMime", "").startswith("audio/mp4"), f"the recorder's own type: {arrived}")
    check(arrived.get("mediaDuration") in (1, 2, 3), f"the duration in seconds: {arrived}")
    path, described = saved_media(run, peer, peer_password, own_jid, sent, "voice.m4a")
    check(described.get("size", 0) > 1000, f"a real recording: {described}")
    with open(path, "rb") as f:
        check(f.read(12)[4:8] == b"ftyp", "an MP4 container")

    # The other side sends it back; the window plays it and the player moves on.
    back = run.cli(peer, peer_password, "send-file", own_jid, path, "--kind", "voice", "--mime", "audio/mp4",
                   "--duration", "2").strip()
    wait_for(lambda: in_row(window, back, "return !!row.querySelector(\"[data-testid='voice-player']\")"), 40,
             "the voice note from the other side")
    check(in_row(window, back, "return row.textContent") and "0:02" in in_row(window, back, "return row.textContent"),
          "the duration reads 0:02")
    in_row(window, back, "row.querySelector(\"button[aria-label='Play']\").click(); return true;")
    wait_for(lambda: float(in_row(window, back, "return row.querySelector(\"[data-testid='voice-player']\")"
                                                ".getAttribute('data-progress')") or 0) > 0.2,
             20, "the player to advance")
    window.shot("voice-playing")
    wait_for(lambda: in_row(window, back, "return row.querySelector(\"[data-testid='voice-player']\")"
                                          ".getAttribute('data-playing')") == "false", 20, "the end of the note")
    window.end()


def pictures_and_files_travel_both_ways_and_save(run):
    save_folder = os.path.join(run.env.root, "saved")
    os.makedirs(save_folder, exist_ok=True)
    run.env.env["VELTRA_TEST_SAVE_FOLDER"] = save_folder
    window, (user, _), (peer, peer_password) = start_talking(run, "paula", "pavel")
    own_jid = f"{user}@{run.domain}"
    follow_from_a_second_device(run, peer, peer_password)
    chat = Chat(window)
    chat.open(peer)

    # A picture from the window, with a caption; the other side gets the same bytes.
    digest = window.session.execute_async(CHOOSE_FILE, "square.png", "image/png", "")
    check(len(digest) == 64, f"the chosen file: {digest}")
    window.type("textarea[name='message']", "a green square\ue007")
    sent = media_row(window, "[data-testid='media-image']", True)
    wait_for(lambda: in_row(window, sent, "return row.querySelector(\"[data-testid='media-image']\")"
                                          "?.closest('[data-loaded]')?.getAttribute('data-loaded')") == "true",
             30, "the own picture to show")
    check("a green square" in in_row(window, sent, "return row.textContent"), "the caption under the picture")
    wait_followed(run, peer, "phone", lambda line: line.get("event") == "message"
                  and (line.get("data") or {}).get("id") == sent, "the picture to arrive")
    path, described = saved_media(run, peer, peer_password, own_jid, sent, "square.png")
    check(sha256_of(path) == digest, "the other side holds the picture's bytes")
    check(described.get("mime") == "image/png", f"its type: {described}")

    # A file from the window.
    digest = window.session.execute_async(CHOOSE_FILE, "notes.txt", "text/plain", "shopping: milk, bread\n")
    window.click("button[aria-label='Send']") if window.present("button[aria-label='Send']") else \
        window.type("textarea[name='message']", "\ue007")
    sent_file = media_row(window, "button[aria-label='Download notes.txt']", True)
    wait_followed(run, peer, "phone", lambda line: line.get("event") == "message"
                  and (line.get("data") or {}).get("id") == sent_file, "the file to arrive")
    path, _ = saved_media(run, peer, peer_password, own_jid, sent_file, "notes.txt")
    check(sha256_of(path) == digest, "the other side holds the file's bytes")

    # A picture from the other side opens in the viewer and saves.
    picture = os.path.join(run.env.root, "orange.png")
    with open(picture, "wb") as f:
        f.write(png(160, 120, (240, 140, 20)))
    got = run.cli(peer, peer_password, "send-file", own_jid, picture, "--caption", "an orange")
    got = got.strip()
    wait_for(lambda: in_row(window, got, "return row.querySelector(\"[data-loaded='true']\") !== null"), 40,
             "the other side's picture to show")
    in_row(window, got, "row.querySelector(\"[data-testid='media-image']\").click(); return true;")
    window.find("[role='dialog'][aria-label='Image viewer'] [data-testid='viewer-image']")
    wait_for(lambda: window.session.execute(
        "const i = document.querySelector(\"[data-testid='viewer-image']\"); return !!i && i.complete && i.naturalWidth > 0;"),
        20, "the picture in the viewer")
    window.shot("image-viewer")
    window.click_text("[role='dialog'][aria-label='Image viewer'] button", "Save")
    # Pictures travel without a file name: the dialog suggests one from the type.
    wait_for(lambda: os.path.exists(os.path.join(save_folder, "image.png")), 20, "the saved picture")
    check(sha256_of(os.path.join(save_folder, "image.png")) == sha256_of(picture), "the saved picture's bytes")
    window.session.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": "\ue00c"}, {"type": "keyUp", "value": "\ue00c"}]}]})
    wait_for(lambda: not window.present("[aria-label='Image viewer']"), 10, "Escape to close the viewer")

    # A file from the other side saves; an SVG picture is active content, offered only as a file.
    document = os.path.join(run.env.root, "report.pdf")
    with open(document, "wb") as f:
        f.write(b"%PDF-1.4\n" + os.urandom(3000) + b"\n%%EOF\n")
    got_file = run.cli(peer, peer_password, "send-file", own_jid, document).strip()
    svg = os.path.join(run.env.root, "drawing.svg")
    with open(svg, "w") as f:
        f.write("<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>")
    got_svg = run.cli(peer, peer_password, "send-file", own_jid, svg, "--kind", "image").strip()
    # Pictures travel without a name, so the card is "Download file".
    wait_for(lambda: in_row(window, got_svg, "return row.querySelector(\"button[aria-label^='Download']\") !== null"),
             40, "the SVG as a file card")
    check(in_row(window, got_svg, "return row.querySelector('img') === null"), "the SVG is never drawn")
    window.shot("media-cards")
    in_row(window, got_file, "row.querySelector(\"button[aria-label='Download report.pdf']\").click(); return true;")
    wait_for(lambda: os.path.exists(os.path.join(save_folder, "report.pdf")), 20, "the saved file")
    check(sha256_of(os.path.join(save_folder, "report.pdf")) == sha256_of(document), "the saved file's bytes")
    check(window.session.execute(
        "return [...document.querySelectorAll('a[href]')].every((a) => !/^(blob|data):/.test(a.getAttribute('href')))"),
        "no link points at a blob: or data: URL")
    window.end()


CASES = {case.__name__: case for case in (
    a_voice_note_goes_out_and_one_comes_back_and_plays,
    pictures_and_files_travel_both_ways_and_save,
)}


if __name__ == "__main__":
    sys.exit(main(CASES))
