"""A 5 MiB picture through the real window: from choosing it to "sent", and from its arrival to shown,
with the longest stretch the page's main thread was busy during each.

    /usr/bin/python3 bench/media_transfer.py <path to veltra> [--cli <path to veltra-cli>] [--mib 5]

Not a test: prints figures for the record. The program needs its automation mode (any build but Release).
It runs against a Prosody of its own on loopback (tests/fixtures/prosody/harness, HTTP file share over
TLS), under Xvfb with software rendering, with veltra-cli as the other person:
1. the window signs in as a new user (key made and published); the other person says hello;
2. sending: the page makes a JPEG photograph of the given size (noise), hands it to the composer's file input
   as the desktop's chooser would and presses Send; the clock runs from the choice until the row shows
   "sent" (read, base64, channel, encryption, upload, the server's acknowledgement);
3. receiving: the other person sends the same photograph back; the clock runs from its row appearing in
   the open chat until the picture has loaded (the core's download, the channel, decoding, drawing).

The main thread's busy stretches are measured by a timer chain in the page: the longest gap between two
turns of it is the longest time the page could not answer the user.
"""

import argparse
import base64
import os
import subprocess
import sys
import time

from window_bench import window_bench  # noqa: E402 (puts tests/e2e on the path)
from client_tests import Window  # noqa: E402
from harness import wait_for  # noqa: E402

USER, PASSWORD = "benchmedia", "pass-bench-media"
PEER, PEER_PASSWORD = "benchpeer", "pass-bench-peer"

# The busy-thread meter: a chain of zero-delay timers; every gap between turns is the thread being busy.
METER = """
window.__meter = { longest: 0, over50: 0, turns: 0 };
let last = performance.now();
const turn = () => {
  const now = performance.now();
  const gap = now - last;
  last = now;
  window.__meter.turns += 1;
  if (gap > window.__meter.longest) window.__meter.longest = gap;
  if (gap > 50) window.__meter.over50 += 1;
  window.__meterTimer = setTimeout(turn, 0);
};
clearTimeout(window.__meterTimer);
window.__meterTimer = setTimeout(turn, 0);
"""

# Makes the picture (before the meter starts), then chooses it and presses Send; resolves at "sent".
SEND = """
const [bytes, done] = arguments;
(async () => {
  // A photograph's worth of JPEG: noise, enlarged until it weighs what was asked.
  let width = 2000, height = 1500, blob = null;
  for (let attempt = 0; attempt < 4; attempt++) {
    const canvas = document.createElement('canvas');
    canvas.width = width; canvas.height = height;
    const g = canvas.getContext('2d');
    const image = g.createImageData(width, height);
    const values = new Uint32Array(image.data.buffer);
    for (let at = 0; at < values.length; at += 16384) crypto.getRandomValues(values.subarray(at, at + 16384));
    for (let i = 0; i < values.length; i++) values[i] = (values[i] | 0xff000000) >>> 0;
    g.putImageData(image, 0, 0);
    blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.9));
    if (blob.size >= bytes) break;
    const grow = Math.sqrt(bytes / blob.size) * 1.02;
    width = Math.ceil(width * grow); height = Math.ceil(height * grow);
  }
  if (blob.size < bytes * 0.9) { done({ error: 'the picture came out too small: ' + blob.size }); return; }
  const file = new File([blob], 'photo.jpg', { type: 'image/jpeg' });
  window.__photo = file;
  await new Promise((resolve) => setTimeout(resolve, 500));
  const before = new Set([...document.querySelectorAll('[data-message-id]')].map((r) => r.getAttribute('data-message-id')));
  window.__meter.longest = 0; window.__meter.over50 = 0;
  const started = performance.now();
  const input = document.querySelector('input.composer-chooser');
  const chosen = new DataTransfer();
  chosen.items.add(file);
  input.files = chosen.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  await new Promise((resolve) => requestAnimationFrame(resolve));
  document.querySelector("button[aria-label='Send']").click();
  const row = () => [...document.querySelectorAll('[data-message-id][data-status]')].find((r) =>
    !before.has(r.getAttribute('data-message-id')));
  let shown = null;
  while (true) {
    const own = row();
    if (own && shown === null) shown = performance.now() - started;
    if (own && ['delivered', 'read'].includes(own.getAttribute('data-status'))) break;
    if (own && own.getAttribute('data-status') === 'failed') { done({ error: 'the send failed' }); return; }
    if (performance.now() - started > 60000) { done({ error: 'not delivered within a minute' }); return; }
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  done({ size: file.size, shown, ms: performance.now() - started, longest: window.__meter.longest,
         over50: window.__meter.over50 });
})().catch((error) => done({ error: String(error) }));
"""

# Notes when the next row from the other side appears and when its picture has loaded.
WATCH_ARRIVAL = """
const before = new Set([...document.querySelectorAll('[data-message-id]')].map((r) => r.getAttribute('data-message-id')));
window.__arrival = {};
window.__meter.longest = 0; window.__meter.over50 = 0;
const look = () => {
  const row = [...document.querySelectorAll('[data-message-id]')].find((r) =>
    !before.has(r.getAttribute('data-message-id')) && !r.hasAttribute('data-status'));
  if (row && !window.__arrival.appeared) window.__arrival.appeared = performance.now();
  if (row && row.querySelector("[data-loaded='true']") && !window.__arrival.shown) {
    window.__arrival.shown = performance.now();
    window.__arrival.longest = window.__meter.longest;
    window.__arrival.over50 = window.__meter.over50;
    return;
  }
  setTimeout(look, 5);
};
look();
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--cli", help="veltra-cli (default: next to the program's build)")
    parser.add_argument("--mib", type=float, default=5.0)
    parser.add_argument("--shot", help="a PNG of the chat at the end, for a look")
    arguments = parser.parse_args()
    binary = os.path.abspath(arguments.binary)
    cli = arguments.cli or os.path.join(os.path.dirname(os.path.dirname(binary)), "tools", "veltra-cli")
    size = int(arguments.mib * 1024 * 1024)

    with window_bench(binary, {USER: PASSWORD, PEER: PEER_PASSWORD}) as bench:
        settings = bench.settings

        def peer(*command):
            done = subprocess.run([cli, "--url", settings["VELTRA_TEST_WS_URL"], "--domain", bench.domain,
                                   "--ca-file", settings["VELTRA_TEST_CA_FILE"], "--user", PEER, "--data-dir",
                                   os.path.join(bench.env.root, "peer"), "--timeout", "120", *command],
                                  env=dict(bench.env.env, VELTRA_CLI_PASSWORD=PEER_PASSWORD),
                                  capture_output=True, text=True, timeout=180)
            if done.returncode != 0:
                raise SystemExit(f"veltra-cli {command[0]}: {done.stderr}")
            return done.stdout.strip()

        window = Window(bench)
        window.session.command("POST", "/window/rect", {"width": 1280, "height": 860})
        window.sign_in(USER, PASSWORD)
        window.acknowledge_recovery_code()
        wait_for(lambda: not window.snapshot()["key"]["initialising"], 60, "the key to be published")
        own_jid = f"{USER}@{bench.domain}"
        peer("send", own_jid, "hello, pictures are coming")
        window.click_text(".contact-row", PEER)
        window.find("textarea[name='message']")
        wait_for(lambda: window.session.execute(
            "return !document.querySelector(\"textarea[name='message']\")?.disabled"), 30, "the composer")
        window.session.execute(METER)

        # The other side online on a second device, so that its receipt marks the picture delivered.
        follower = subprocess.Popen([cli, "--url", settings["VELTRA_TEST_WS_URL"], "--domain", bench.domain,
                                     "--ca-file", settings["VELTRA_TEST_CA_FILE"], "--user", PEER, "--data-dir",
                                     os.path.join(bench.env.root, "peer-follow"), "follow"],
                                    env=dict(bench.env.env, VELTRA_CLI_PASSWORD=PEER_PASSWORD),
                                    stdout=open(bench.env.output_path("follow.txt"), "w"), stderr=subprocess.DEVNULL)
        wait_for(lambda: any('"key-state"' in line and '"ready"' in line
                             for line in bench.env.read("follow.txt").splitlines()), 60, "the other side's device")
        window.session.command("POST", "/timeouts", {"script": 180000})
        sent = window.session.command("POST", "/execute/async", {"script": SEND, "args": [size]}, timeout=200)
        if "error" in sent:
            if arguments.shot:
                window.session.screenshot(os.path.abspath(arguments.shot))
            for name in ("stdout.txt", "stderr.txt"):
                print(bench.env.read(name)[-3000:], file=sys.stderr)
            raise SystemExit(f"sending: {sent['error']}")
        follower.terminate()
        print(f"sending a {sent['size'] / 1048576:.2f} MiB photograph (JPEG): chosen to its row in the chat (uploaded, "
              f"encrypted, sent) {sent['shown']:.0f} ms, to \"delivered\" (the other side's receipt) {sent['ms']:.0f} ms; "
              f"main thread busy at most {sent['longest']:.0f} ms at a time "
              f"({sent['over50']} stretches over 50 ms)")

        # The same photograph comes back from the other side.
        picture = os.path.join(bench.env.root, "arriving.jpg")
        encoded = window.session.command("POST", "/execute/async", {"script": """
const [done] = arguments;
const reader = new FileReader();
reader.onload = () => done(reader.result.slice(reader.result.indexOf(',') + 1));
reader.readAsDataURL(window.__photo);
""", "args": []}, timeout=60)
        with open(picture, "wb") as f:
            f.write(base64.b64decode(encoded))
        window.session.execute(f"window.__peer = '{PEER}@{bench.domain}'")
        window.session.execute(WATCH_ARRIVAL)
        started = time.monotonic()
        peer("send-file", own_jid, picture, "--caption", "noise")
        handed_over = time.monotonic() - started
        wait_for(lambda: window.session.execute("return !!window.__arrival.shown"), 120, "the picture to show",
                 interval=0.05)
        arrival = window.session.execute("return window.__arrival")
        print(f"receiving the same photograph: row to picture shown "
              f"{arrival['shown'] - arrival['appeared']:.0f} ms; main thread busy at most "
              f"{arrival['longest']:.0f} ms at a time ({arrival['over50']} stretches over 50 ms); "
              f"the other side's upload and send took {handed_over * 1000:.0f} ms")
        # Where the time goes: the bytes alone, read again by the picture's handle (already cached by the core).
        probe = window.session.command("POST", "/execute/async", {"script": """
const [done] = arguments;
const row = [...document.querySelectorAll('[data-message-id]')].filter((r) => !r.hasAttribute('data-status')).pop();
const source = row.querySelector("[data-testid='media-image']").src;
window.__meter.longest = 0;
const started = performance.now();
fetch(source).then((response) => response.arrayBuffer())
  .then((bytes) => { const got = performance.now();
     setTimeout(() => done({ ms: got - started, longest: window.__meter.longest, bytes: bytes.byteLength }), 100); },
        (error) => done({ error: String(error) }));
""", "args": []}, timeout=60)
        print(f"  the bytes alone, by handle: {probe}")
        if arguments.shot:
            time.sleep(0.5)
            window.session.screenshot(os.path.abspath(arguments.shot))
        window.end()


if __name__ == "__main__":
    main()
