"""Scrolling back through a long chat in the real window: what one page of older messages from the local
store costs the page's main thread, from the moment the list reaches its top until the rows are in and
the reading position is restored.

    /usr/bin/python3 bench/scroll_back.py <path to veltra> [--messages N] [--pages P]

Not a test: prints figures for the record. The program needs its automation mode (any build but Release;
the page bundle and WebKit are those of a Release build). It runs against a Prosody of its own on loopback
(tests/fixtures/prosody/harness), under Xvfb with software rendering:
1. signs in once as a new user (key made and published), then stops;
2. fills the installation's database with N messages in one conversation (chat_scroll's filler);
3. starts again, opens the chat (its newest page of 50 is held) and, P times, puts the list at its top and
   waits for the page before to come in from the store.

Per page it measures the longest stretch the main thread was busy (between two turns of its task loop)
and the longest interval between frames, from the scroll to the top until the page is in.
"""

import argparse
import statistics

from chat_scroll import PASSWORD, PEER, USER, seed
from window_bench import window_bench  # noqa: E402 (puts tests/e2e on the path)
from client_tests import Window  # noqa: E402
from harness import wait_for  # noqa: E402

# Puts the list at its top, then resolves once it holds more items than `before`, with the longest
# main-thread stretch and frame interval seen meanwhile.
ONE_PAGE = """
const [before, done] = arguments;
const region = document.querySelector('[role="log"]');
const size = () => Number(region.querySelector('[role="listitem"][aria-setsize]')?.getAttribute('aria-setsize') ?? 0);
let longest = 0, frameGap = 0, last = performance.now(), lastFrame = null, finished = false;
const channel = new MessageChannel();
channel.port1.onmessage = () => {
  const now = performance.now();
  longest = Math.max(longest, now - last);
  last = now;
  if (!finished) setTimeout(() => { last = performance.now(); channel.port2.postMessage(0); }, 0);
};
channel.port2.postMessage(0);
const started = performance.now();
const frame = (now) => {
  if (lastFrame !== null) frameGap = Math.max(frameGap, now - lastFrame);
  lastFrame = now;
  const grown = size() > before + 5;
  if (grown || now - started > 10000) {
    finished = true;
    // One more frame: the position is restored in the frame after the rows are in.
    requestAnimationFrame((after) => {
      frameGap = Math.max(frameGap, after - now);
      done({ longest, frameGap, size: size(), took: after - started, grown });
    });
    return;
  }
  requestAnimationFrame(frame);
};
region.scrollTop = 0;
region.dispatchEvent(new Event('scroll'));
requestAnimationFrame(frame);
"""

SIZE = ("return Number(document.querySelector('[role=\"log\"] [role=\"listitem\"][aria-setsize]')"
        "?.getAttribute('aria-setsize') ?? 0);")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--pages", type=int, default=10)
    arguments = parser.parse_args()

    with window_bench(arguments.binary, {USER: PASSWORD}) as bench:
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
        window.click_text(".contact-row", PEER.split("@")[0])
        newest = "return !!document.querySelector('[data-message-id=\"bench-%06d\"]');" % (arguments.messages - 1)
        wait_for(lambda: window.session.execute(newest), 30, "the newest message")
        # The first page may come in by itself when the newest page does not fill the view.
        wait_for(lambda: window.session.execute(SIZE) > 0, 30, "the list")
        busy, gaps, took = [], [], []
        for _ in range(arguments.pages):
            result = window.session.execute_async(ONE_PAGE, window.session.execute(SIZE))
            if not result["grown"]:
                break
            busy.append(result["longest"])
            gaps.append(result["frameGap"])
            took.append(result["took"])

        def figures(values):
            return f"median {statistics.median(values):.1f} ms, max {max(values):.1f} ms"
        print(f"scroll-back from the store, {len(busy)} pages of 50 out of {arguments.messages} messages:")
        print(f"  longest main-thread stretch per page: {figures(busy)} (goal <= 16 ms)")
        print(f"  longest interval between frames per page: {figures(gaps)}")
        print(f"  from the top reached to the page in and placed: {figures(took)}")
        window.end()


if __name__ == "__main__":
    main()
