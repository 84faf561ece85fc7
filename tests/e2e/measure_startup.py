"""Start-up time (process start to the page's load event) and memory of the real program.

    /usr/bin/python3 measure_startup.py <path to veltra> [runs]

Not a test: prints figures for the record. Each run uses a fresh HOME and Xvfb.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Environment, wait_for  # noqa: E402


def rss_kib(pid):
    """(total RSS, anonymous RSS) in KiB; the rest is shared library and file pages."""
    total = anonymous = 0
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    total = int(line.split()[1])
                if line.startswith("RssAnon:"):
                    anonymous = int(line.split()[1])
    except OSError:
        pass
    return total, anonymous


def descendants(pid):
    result = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as comm:
                name = comm.read().strip()
        except OSError:
            continue
        if int(fields[1]) == pid:
            result.append((int(entry), name))
            result.extend(descendants(int(entry)))
    return result


def measure(binary, gpu):
    env = Environment(binary)
    env.env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    if gpu:
        env.env["VELTRA_GPU"] = "1"
    try:
        start = time.monotonic()
        program = env.spawn([binary], "stdout.txt", "stderr.txt")
        wait_for(lambda: "[host] started" in env.read("stdout.txt"), 30, "the host", interval=0.005)
        started = time.monotonic() - start
        try:
            wait_for(lambda: "[host] page loaded" in env.read("stdout.txt"), 30, "the page", interval=0.005)
        except AssertionError:
            print(env.read("stdout.txt")[-2000:], env.read("stderr.txt")[-2000:])
            raise
        loaded = time.monotonic() - start
        time.sleep(3)
        memory = {"host (UI process)": rss_kib(program.pid)}
        for pid, name in descendants(program.pid):
            total, anonymous = memory.get(name, (0, 0))
            more = rss_kib(pid)
            memory[name] = (total + more[0], anonymous + more[1])
        program.terminate()
        program.wait()
        # The web processes outlive their parent by a moment; the next run needs the port.
        wait_for(lambda: not descendants(program.pid), 10, "the web processes to end")
        return started, loaded, memory
    finally:
        env.close()


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    for gpu in (False, True):
        label = "accelerated compositing (VELTRA_GPU=1)" if gpu else "default (software rendering)"
        for run in range(runs):
            started, loaded, memory = measure(binary, gpu)
            figures = ", ".join(f"{name} {kib[0] / 1024:.0f} MiB (anonymous {kib[1] / 1024:.0f} MiB)"
                                for name, kib in memory.items())
            print(f"{label} run {run + 1}: window set up after {started * 1000:.0f} ms, page loaded after {loaded * 1000:.0f} ms; RSS: {figures}")


if __name__ == "__main__":
    main()
