"""The program in a Wayland session: weston's headless compositor, GTK on its Wayland backend (no X
display at all), signed in against the shared Prosody; it sends a message and receives the answer.

usage: wayland_tests.py --binary PROGRAM --cli VELTRA_CLI --services-dir DIR CASE
"""

import os
import sys

from chat_tests import Chat, follow_lines, message_event, start_talking, wait_followed
from client_tests import main
from harness import check, wait_for


def start_weston(run):
    socket = "wayland-veltra-e2e"
    run.env.spawn(["weston", "--backend=headless-backend.so", f"--socket={socket}", "--idle-time=0",
                   "--width=1280", "--height=1024"], "weston-stdout.txt", "weston-stderr.txt")
    path = os.path.join(run.env.env["XDG_RUNTIME_DIR"], socket)
    wait_for(lambda: os.path.exists(path), 20, "weston's socket")
    run.env.env.update({"WAYLAND_DISPLAY": socket, "GDK_BACKEND": "wayland"})
    run.env.env.pop("DISPLAY", None)


def signs_in_sends_and_receives_on_wayland(run):
    start_weston(run)
    window, (user, _), (peer, peer_password) = start_talking(run, "wendy", "walt")
    check("[host] display: wayland" in run.env.read("stdout.txt"), "the program did not run on Wayland")
    run.cli(peer, peer_password, "follow", background=True, installation="phone")
    wait_for(lambda: any(line.get("event") == "key-state" and (line.get("data") or {}).get("state") == "ready"
                         for line in follow_lines(run, peer, "phone")), 60, "the other side's second device")
    chat = Chat(window)
    window.wait_text(".contact-row", "hello from the other side")
    chat.open(peer)
    chat.send("written on wayland")
    wait_followed(run, peer, "phone", lambda line: message_event(line, body="written on wayland"),
                  "the message to arrive")
    run.cli(peer, peer_password, "send", f"{user}@{run.domain}", "read on wayland")
    window.wait_text("[data-message-id]", "read on wayland")


CASES = {case.__name__: case for case in (signs_in_sends_and_receives_on_wayland,)}

if __name__ == "__main__":
    sys.exit(main(CASES))
