"""Start-up time, memory and idle CPU of the real program.

    /usr/bin/python3 measure_startup.py <path to veltra> [runs]
    /usr/bin/python3 measure_startup.py <path to veltra> --history CONVERSATIONS MESSAGES [runs]

Not a test: prints figures for the record. Each run uses a fresh HOME and Xvfb. CPU figures count the
host and all its descendants: start-up CPU from process start until 10 s after the page's load event,
idle CPU over the following 30 s.

With --history the data folder is first filled with that many conversations of that many messages (the program
creates its database once, then rows are added), and every run is a warm start of that installation:
the figures are the window mapped on screen, the page loaded, the conversation list painted (the page
logs it after the frame), and the memory of each process and the whole tree: proportional (PSS), unique
(USS) and resident (RSS).
"""

import os
import sys
import time

SETTLE_SECONDS = 10  # after the page's load event
IDLE_SECONDS = 30
TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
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


def memory_kib(pid):
    """(PSS, USS, RSS) in KiB. USS is what ending the process would give back: its private pages."""
    figures = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                name, _, rest = line.partition(":")
                if name in ("Pss", "Private_Clean", "Private_Dirty", "Rss"):
                    figures[name] = int(rest.split()[0])
    except OSError:
        pass
    return (figures.get("Pss", 0), figures.get("Private_Clean", 0) + figures.get("Private_Dirty", 0),
            figures.get("Rss", 0))


def window_mapped(env, title="Veltra"):
    """True once a viewable window with that title exists, at the top or in a window manager's frame."""
    from harness import Pointer
    pointer = Pointer(env.env["DISPLAY"])
    try:
        window = harness._largest_window_titled(pointer.x, pointer.display, title)
        return window is not None and pointer.attributes(window)[0].map_state == Pointer.IS_VIEWABLE
    finally:
        pointer.close()


APP_ID = "im.veltra.desktop"
OWN_JID = "me@localhost"


def seed_history(env, binary, conversations, messages):
    """Lets the program create its database, then fills it: `messages` in each of `conversations`."""
    import json
    import sqlite3
    program = env.spawn([binary], "seed-stdout.txt", "seed-stderr.txt")
    wait_for(lambda: "[host] page loaded" in env.read("seed-stdout.txt"), 30, "the program to create its data")
    program.terminate()
    program.wait()
    folder = os.path.join(env.env["XDG_CONFIG_HOME"], APP_ID)
    database = sqlite3.connect(os.path.join(folder, "veltra.db"))
    now = int(time.time() * 1000)
    rows = []
    for index in range(conversations * messages):
        peer = f"contact{index % conversations:03d}@localhost"
        mine = index % 3 == 0
        rows.append((f"m{index:06d}", peer, OWN_JID if mine else peer,
                     f"Message {index}: a line of ordinary length to stand for a real one.",
                     now - (conversations * messages - index) * 1000, "read" if mine else "delivered"))
    database.executemany("INSERT INTO messages (id, chat_id, sender, body, timestamp, status) VALUES (?, ?, ?, ?, ?, ?)",
                         rows)
    database.commit()
    database.close()
    settings_file = os.path.join(folder, "settings.json")
    settings = {}
    if os.path.exists(settings_file):
        with open(settings_file) as f:
            settings = json.load(f)
    settings["veltra.account"] = OWN_JID
    with open(settings_file, "w") as f:
        json.dump(settings, f)


def waiting_for(env, predicate, what, log="stdout.txt", errors="stderr.txt"):
    """Waits as `wait_for` does; on a time-out the program's output says why."""
    try:
        wait_for(predicate, 30, what, interval=0.005)
    except AssertionError:
        print(env.read(log)[-3000:], env.read(errors)[-3000:], file=sys.stderr)
        raise


def measure_warm(env, binary, conversations):
    """One start of a filled installation: mapped, loaded, painted, then memory and idle CPU."""
    log = "stdout.txt"
    open(env.output_path(log), "w").close()
    start = time.monotonic()
    program = env.spawn([binary], log, "stderr.txt")
    waiting_for(env, lambda: window_mapped(env), "the window on screen")
    mapped = time.monotonic() - start
    wait_for(lambda: "[host] page loaded" in env.read(log), 30, "the page", interval=0.005)
    loaded = time.monotonic() - start
    painted_line = "conversation list painted: "
    wait_for(lambda: painted_line in env.read(log), 30, "the conversation list", interval=0.005)
    painted = time.monotonic() - start
    shown = int(env.read(log).split(painted_line, 1)[1].split()[0])
    time.sleep(max(0.0, start + loaded + SETTLE_SECONDS - time.monotonic()))
    tree = [program.pid] + [pid for pid, _ in descendants(program.pid)]
    memory = {"host": memory_kib(program.pid)}
    for pid, name in descendants(program.pid):
        memory[name] = tuple(a + b for a, b in zip(memory.get(name, (0, 0, 0)), memory_kib(pid)))
    idle_start, idle_cpu_start = time.monotonic(), tree_cpu_seconds(program.pid)
    time.sleep(IDLE_SECONDS)
    idle_cpu = (tree_cpu_seconds(program.pid) - idle_cpu_start) * IDLE_SECONDS / (time.monotonic() - idle_start)
    program.terminate()
    program.wait()
    wait_for(lambda: not any(os.path.exists(f"/proc/{pid}") for pid in tree[1:]), 10, "the web processes to end")
    return mapped, loaded, painted, shown, memory, idle_cpu


def main_history(binary, conversations, messages, runs):
    env = Environment(binary)
    env.env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    try:
        seed_history(env, binary, conversations, messages)
        for run in range(runs):
            mapped, loaded, painted, shown, memory, idle_cpu = measure_warm(env, binary, conversations)
            pss, uss, rss = (sum(figures[index] for figures in memory.values()) for index in range(3))
            parts = ", ".join(f"{name} PSS {figures[0] / 1024:.0f} USS {figures[1] / 1024:.0f}"
                              for name, figures in memory.items())
            print(f"{conversations} conversations x {messages} messages, warm run {run + 1}: window mapped after "
                  f"{mapped * 1000:.0f} ms, page loaded after {loaded * 1000:.0f} ms, list of {shown} "
                  f"painted after {painted * 1000:.0f} ms; PSS {pss / 1024:.0f} MiB, USS {uss / 1024:.0f} MiB, "
                  f"RSS {rss / 1024:.0f} MiB (MiB: {parts}); idle CPU {idle_cpu:.2f} s per {IDLE_SECONDS} s")
    finally:
        env.close()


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
    if len(sys.argv) > 2 and sys.argv[2] == "--history":
        conversations, messages = int(sys.argv[3]), int(sys.argv[4])
        main_history(binary, conversations, messages, int(sys.argv[5]) if len(sys.argv) > 5 else 3)
        return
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
