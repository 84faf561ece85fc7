"""scripts/run-dev leaves nothing behind: once the program ends, or on Ctrl-C, neither the window program,
nor the development service it started keeps running.

    /usr/bin/python3 run_dev_tests.py --source-dir <repository> --build-dir <build folder> <case>

The script runs the programs already built in the build folder, against a development service of its own
(a private folder and port, so a developer's running instance is left alone), under Xvfb with a tray.
"""

import argparse
import os
import random
import signal
import socket
import subprocess
import sys

from harness import Environment, TrayIcon, check, run_one_case, wait_for

SERVICE_PORTS = range(20000, 32000)
SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={path}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def free_service_port():
    """A loopback port below the ephemeral range, free on 127.0.0.1 (as the service harness picks them)."""
    for port in random.sample(SERVICE_PORTS, 200):
        with socket.socket() as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise AssertionError("no free loopback port")


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return None


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except OSError:
        return 0


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class RunDev:
    """scripts/run-dev in its own session (like a terminal's foreground job) with a private service."""

    def __init__(self, env, source_dir, build_dir):
        self.env = env
        # A desktop session's bus, as the window program expects one (without it, GTK starts a bus of its
        # own that outlives everything). It starts no services: the accessibility bus it would start runs
        # detached, where nothing tells its processes from the script's.
        bus = env.output_path("session-bus")
        config = env.output_path("session-bus.conf")
        with open(config, "w") as f:
            f.write(SESSION_BUS_CONFIG.format(path=bus))
        env.spawn(["dbus-daemon", f"--config-file={config}", "--nofork"], "bus-stdout.txt", "bus-stderr.txt")
        wait_for(lambda: os.path.exists(bus), 10, "the session bus")
        env.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"
        env.start_tray_host()
        self.source_dir = source_dir
        self.service_dir = env.output_path("dev-service")
        env.env["VELTRA_DEV_SERVICE_DIR"] = self.service_dir
        env.env["VELTRA_DEV_SERVICE_PORT"] = str(free_service_port())
        out = open(env.output_path("stdout.txt"), "wb")
        err = open(env.output_path("stderr.txt"), "wb")
        self.script = subprocess.Popen(
            ["/bin/bash", os.path.join(source_dir, "scripts/run-dev"), "--build-dir", build_dir],
            env=env.env, stdout=out, stderr=err, stdin=subprocess.DEVNULL, start_new_session=True)
        self.own = {process.pid for process in env.processes}
        env.processes.append(self.script)

    def _under_own_process(self, pid):
        while pid > 1:
            if pid in self.own:
                return True
            pid = parent(pid)
        return False

    def started(self):
        """Running processes of this run that the test itself did not start (directly or below its own)."""
        return [pid for pid in self.env.programs_of_this_run() if alive(pid) and not self._under_own_process(pid)]

    def service_processes(self):
        marker = os.path.join(self.service_dir, "prosody.cfg.lua")
        return [pid for pid in self.started() if marker in command_line(pid)]

    def wait_until_everything_runs(self):
        wait_for(lambda: "[host] page loaded" in self.env.read("stdout.txt"), 60, "the window's page")
        names = {process_name(pid) for pid in self.started()}
        check("veltra" in names, f"programs of the script: {sorted(filter(None, names))}")
        check(self.service_processes(), "the development service does not run")

    def service_status(self):
        return subprocess.run([os.path.join(self.source_dir, "scripts/dev-service"), "status"], env=self.env.env,
                              capture_output=True, text=True).returncode


# Each way to end the run, and the exit codes the script may end with then (a signal's either way).
def quit_from_the_tray(run):
    tray = TrayIcon(run.env.env["DISPLAY"])
    try:
        tray.choose(1)
    finally:
        tray.close()
    return {0}


def ctrl_c(run):
    os.killpg(run.script.pid, signal.SIGINT)  # what a terminal sends to its foreground job
    return {128 + signal.SIGINT, -signal.SIGINT}


def script_terminated(run):
    run.script.send_signal(signal.SIGTERM)
    return {128 + signal.SIGTERM, -signal.SIGTERM}


CASES = {
    "quitting_the_program_stops_everything": quit_from_the_tray,
    "ctrl_c_stops_everything": ctrl_c,
    "terminating_the_script_stops_everything": script_terminated,
}


def run_case(env, source_dir, build_dir, end):
    run = RunDev(env, source_dir, build_dir)
    run.wait_until_everything_runs()
    expected_codes = end(run)
    code = run.script.wait(timeout=30)
    # The window's web processes end a moment after the window program; nothing else may stay.
    try:
        wait_for(lambda: not run.started(), 15, "every process of the script to end")
    except AssertionError:
        left = [f"{pid} {process_name(pid)}: {command_line(pid)[:200]}" for pid in run.started()]
        raise AssertionError("still running after run-dev ended:\n  " + "\n  ".join(left)) from None
    check(not run.service_processes(), "the development service still runs")
    check(run.service_status() == 3, "dev-service does not report the service stopped")
    check(code in expected_codes, f"run-dev exited with {code}, expected one of {sorted(expected_codes)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("case", nargs="?")
    options = parser.parse_args()
    if options.list:
        print("\n".join(CASES))
        return 0
    env = Environment(os.path.join(options.build_dir, "host/veltra"))

    def stop_service():
        # Whatever a failed run left behind goes, including a service started from this folder.
        subprocess.run([os.path.join(options.source_dir, "scripts/dev-service"), "stop"], env=env.env,
                       capture_output=True)

    return run_one_case(env, options.case,
                        lambda: run_case(env, options.source_dir, options.build_dir, CASES[options.case]),
                        what="run-dev", clean_up=stop_service)


if __name__ == "__main__":
    sys.exit(main())
