"""Start-up time (process start to the page's load event), memory and idle CPU of the real program.

    /usr/bin/python3 measure_startup.py <path to veltra> [runs]

Not a test: prints figures for the record. Each run uses a fresh HOME and Xvfb. CPU figures count the
host and all its descendants: start-up CPU from process start until the start screen has settled (its
greeting pulse is over), idle CPU over the following 30 s while the window waits on that screen.
"""

import os
import sys
import time

SETTLE_SECONDS = 10  # after the page's load event
IDLE_SECONDS = 30
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")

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


def cpu_seconds(pid):
    """CPU time of the process and of its children it has already waited for (they leave the tree)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    # utime, stime, cutime, cstime: fields 14 to 17 of stat, counted from 1.
    return sum(int(value) for value in fields[11:15]) / TICKS_PER_SECOND


def tree_cpu_seconds(pid):
    return cpu_seconds(pid) + sum(cpu_seconds(child) for child, _ in descendants(pid))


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
        time.sleep(max(0.0, start + loaded + SETTLE_SECONDS - time.monotonic()))
        idle_start, idle_cpu_start = time.monotonic(), tree_cpu_seconds(program.pid)
        time.sleep(IDLE_SECONDS)
        idle_cpu = (tree_cpu_seconds(program.pid) - idle_cpu_start) * IDLE_SECONDS / (time.monotonic() - idle_start)
        children = [pid for pid, _ in descendants(program.pid)]
        program.terminate()
        program.wait()
        # The web processes outlive their parent by a moment (no longer its descendants then); the next run
        # needs the port.
        wait_for(lambda: not any(os.path.exists(f"/proc/{pid}") for pid in children), 10, "the web processes to end")
        return started, loaded, memory, idle_cpu_start, idle_cpu
    finally:
        env.close()


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    for gpu in (False, True):
        label = "accelerated compositing (VELTRA_GPU=1)" if gpu else "default (software rendering)"
        for run in range(runs):
            started, loaded, memory, startup_cpu, idle_cpu = measure(binary, gpu)
            figures = ", ".join(f"{name} {kib[0] / 1024:.0f} MiB (anonymous {kib[1] / 1024:.0f} MiB)"
                                for name, kib in memory.items())
            print(f"{label} run {run + 1}: window set up after {started * 1000:.0f} ms, page loaded after "
                  f"{loaded * 1000:.0f} ms; RSS: {figures}; CPU: start-up {startup_cpu:.2f} s (until "
                  f"{SETTLE_SECONDS} s after load), idle {idle_cpu:.2f} s per {IDLE_SECONDS} s")


if __name__ == "__main__":
    main()
