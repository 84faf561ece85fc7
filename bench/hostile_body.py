"""What one hostile message costs the page: a stranger sends a body of "https://x" and a run of closing
brackets to a window that has the chat open, and the page's main thread is watched while the row
arrives, is rendered and laid out. A short message is measured the same way, for reference.

    /usr/bin/python3 bench/hostile_body.py <path to veltra> [--brackets N] [--rounds R]

Not a test: prints figures for the record. The program needs its automation mode (any build but
Release). It runs against a Prosody of its own on loopback, under Xvfb with software rendering; the
stranger is a raw XMPP client (tests/e2e/hostile_peer.py). The figure is the longest stretch the main
thread was busy between the message's sending and its row being laid out, from a probe that ticks
through a message channel.
"""

import argparse
import statistics
import sys
import time

from window_bench import window_bench  # noqa: E402 (puts tests/e2e on the path)
from client_tests import Window  # noqa: E402
from harness import wait_for  # noqa: E402
from hostile_peer import HostilePeer  # noqa: E402
from hostile_tests import BUSY_PROBE  # noqa: E402

USER, PASSWORD = "bench", "pass-bench-hostile"
STRANGER, STRANGER_PASSWORD = "stranger", "pass-bench-stranger"

LAID_OUT = ("const row = document.querySelector(`[data-message-id=\"${arguments[0]}\"]`);"
            "return !!row && row.getBoundingClientRect().height > 0;")


def measure(window, peer, own, body, message_id):
    window.session.execute(BUSY_PROBE)
    time.sleep(0.3)
    window.session.execute("window.__busy.longest = 0;")
    peer.chat(own, body, message_id=message_id)
    wait_for(lambda: window.session.execute(LAID_OUT, message_id), 120, f"the row {message_id}", interval=0.02)
    time.sleep(0.3)
    return window.session.execute("return window.__busy.longest")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--brackets", type=int, default=250_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--filler", default=")", help="what the body repeats after https://x")
    arguments = parser.parse_args()

    with window_bench(arguments.binary, {USER: PASSWORD, STRANGER: STRANGER_PASSWORD}) as bench:
        own = f"{USER}@{bench.domain}"
        window = Window(bench)
        window.sign_in(USER, PASSWORD)
        window.acknowledge_recovery_code()
        window.wait_online()
        peer = HostilePeer(bench.settings, STRANGER, STRANGER_PASSWORD)
        try:
            peer.chat(own, "hello", message_id="opening")
            window.click_text(".contact-row", STRANGER)
            window.find('[data-message-id="opening"]', timeout=30)
            short, hostile = [], []
            for round_ in range(arguments.rounds):
                short.append(measure(window, peer, own, f"a short message {round_}", f"short-{round_}"))
                hostile.append(measure(window, peer, own, "https://x" + arguments.filler * arguments.brackets,
                                       f"brackets-{round_}"))
        finally:
            peer.close()
        window.end()

    def line(name, values):
        return (f"{name}: median {statistics.median(values):.1f} ms, max {max(values):.1f} ms "
                f"over {len(values)} messages")

    print("longest main-thread stretch from sending to the row laid out, chat open:")
    print(line("  a short message", short))
    print(line(f"  https://x and {arguments.brackets} closing brackets", hostile))


if __name__ == "__main__":
    sys.exit(main())
