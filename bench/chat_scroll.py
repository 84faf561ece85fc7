"""Opening and scrolling a long chat in the real window: how long until a chat of many messages shows its
newest message, and what each frame costs while the list is scrolled by script.

    /usr/bin/python3 bench/chat_scroll.py <path to veltra> [--messages N] [--seconds S]

Not a test: prints figures for the record. The program needs its automation mode (any build but Release;
the page bundle and WebKit are those of a Release build, and the native side is idle while the page
scrolls). It runs against a Prosody of its own on loopback (tests/fixtures/prosody/harness), under Xvfb
with software rendering:
1. signs in once as a new user (key made and published), then stops;
2. fills the installation's database with N messages in one conversation (varied lengths, some on several
   lines, spread over days so day separators appear, a third of them the user's own);
3. starts again (signed in by itself, all N messages loaded) and opens the chat;
4. scrolls the list upwards by script for S seconds, then back down.

Per frame it measures the page's work — the scroll handling, React's render of the rows that enter, style
and layout, forced inside the frame — and the interval between frames (which also holds painting).
"""

import argparse
import os
import random
import sqlite3
import time

from window_bench import window_bench  # noqa: E402 (puts tests/e2e on the path)
from client_tests import Window  # noqa: E402
from harness import wait_for  # noqa: E402

APP_ID = "im.veltra.desktop"
USER, PASSWORD = "bench", "pass-bench-scroll"
PEER = "longchat@localhost"

WORDS = ("the quick brown fox jumps over a lazy dog while we talk about plans for the weekend and "
         "whether the train leaves at nine or ten").split()

# Scrolls the chat by `step` pixels a frame for `seconds`, measuring each frame's work and interval.
SCROLL_SCRIPT = """
const [step, seconds, done] = arguments;
const region = document.querySelector('[role="log"]');
if (!region) { done({ error: 'no scroll region' }); return; }
const work = [], intervals = [];
let last = null, direction = -1;
const end = performance.now() + seconds * 1000;
function frame(now) {
  if (last !== null) intervals.push(now - last);
  last = now;
  const start = performance.now();
  if (region.scrollTop <= 0) direction = 1;
  if (region.scrollTop + region.clientHeight >= region.scrollHeight - 1 && direction === 1) direction = -1;
  region.scrollTop += direction * step;
  // What the scroll brings about, inside this frame: the list's handlers, React's render, style, layout.
  region.dispatchEvent(new Event('scroll'));
  void region.lastElementChild?.getBoundingClientRect();
  void document.body.offsetHeight;
  work.push(performance.now() - start);
  if (now < end) requestAnimationFrame(frame);
  else done({ work, intervals, rows: document.querySelectorAll('[data-message-id]').length });
}
requestAnimationFrame(frame);
"""


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    index = min(len(ordered) - 1, max(0, round(fraction * (len(ordered) - 1))))
    return ordered[index]


def summary(name, values):
    return (f"{name}: p50 {percentile(values, 0.5):.1f} ms, p95 {percentile(values, 0.95):.1f} ms, "
            f"p99 {percentile(values, 0.99):.1f} ms, max {max(values):.1f} ms over {len(values)} frames")


def seed(env, own_jid, count):
    database = sqlite3.connect(os.path.join(env.env["XDG_CONFIG_HOME"], APP_ID, "veltra.db"))
    generator = random.Random(7)
    now = int(time.time() * 1000)
    spacing = 4 * 60 * 1000  # 4 minutes apart: ten thousand messages cover about four weeks
    rows = []
    for index in range(count):
        mine = index % 3 == 0
        length = generator.choice((3, 6, 12, 25, 60))
        body = " ".join(generator.choice(WORDS) for _ in range(length))
        if index % 17 == 0:
            body += "\nand a second line\nand a third"
        rows.append((f"bench-{index:06d}", PEER, own_jid if mine else PEER, body,
                     now - (count - index) * spacing, "read" if mine else "delivered"))
    database.executemany(
        "INSERT INTO messages (id, chat_id, sender, body, timestamp, status) VALUES (?, ?, ?, ?, ?, ?)", rows)
    database.commit()
    database.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--messages", type=int, default=10000)
    parser.add_argument("--seconds", type=float, default=6.0)
    parser.add_argument("--step", type=int, default=120, help="pixels scrolled per frame")
    parser.add_argument("--shot", help="a PNG of the opened chat, for a look")
    arguments = parser.parse_args()

    with window_bench(arguments.binary, {USER: PASSWORD},
                      {"VELTRA_HYDRATION_PER_CONVERSATION": str(arguments.messages)}) as bench:
        window = Window(bench)
        window.sign_in(USER, PASSWORD)
        window.acknowledge_recovery_code()
        wait_for(lambda: not window.snapshot()["key"]["initialising"], 60, "the key to be published")
        window.end()
        seed(bench.env, f"{USER}@{bench.domain}", arguments.messages)

        window = Window(bench)
        window.find("nav.rail", timeout=60)
        window.session.command("POST", "/window/rect", {"width": 1280, "height": 860})
        window.wait_text(".contact-row", PEER.split("@")[0], timeout=60)
        held = ("const [jid, done] = arguments;"
                "window.veltra.invoke('client_conversation_messages', { jid }).then((m) => done(m.length), () => done(0));")
        wait_for(lambda: window.session.execute_async(held, PEER) >= arguments.messages, 60,
                 "every message to be loaded", interval=0.5)
        started = time.monotonic()
        window.click_text(".contact-row", PEER.split("@")[0])
        at_bottom = ("const r = document.querySelector('[role=\"log\"]');"
                     "const last = document.querySelector('[data-message-id=\"bench-%06d\"]');"
                     "return !!r && !!last && r.scrollHeight >= %d && r.scrollHeight - r.scrollTop - r.clientHeight <= 8;"
                     % (arguments.messages - 1, arguments.messages * 20))
        wait_for(lambda: window.session.execute(at_bottom), 30, "the whole chat with its newest message at the bottom", interval=0.01)
        opened = time.monotonic() - started
        time.sleep(1.0)
        if arguments.shot:
            window.session.screenshot(os.path.abspath(arguments.shot))
        result = window.session.execute_async(SCROLL_SCRIPT, arguments.step, arguments.seconds)
        if "error" in result:
            raise SystemExit(result["error"])
        print(f"chat of {arguments.messages} messages: all of it laid out, newest message at "
              f"the bottom {opened * 1000:.0f} ms after the click (WebDriver round trips included)")
        print(summary("work per frame (scroll handling, render, style, layout)", result["work"]))
        print(summary("interval between frames (painting included)", result["intervals"]))
        slow = sum(1 for value in result["intervals"] if value > 20)
        print(f"frames over 20 ms apart: {slow} of {len(result['intervals'])}; rows mounted at the end: "
              f"{result['rows']}")
        window.end()


if __name__ == "__main__":
    main()
