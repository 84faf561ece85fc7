"""What the benchmarks of the real window share: a Prosody of their own on loopback, and the program's
environment (Xvfb, scratch folders, WebKit's compositing left on) pointed at it. Window (tests/e2e) drives
the program in it."""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))

from harness import Environment  # noqa: E402

PROSODY_HARNESS = os.path.join(SOURCE_DIR, "tests", "fixtures", "prosody", "harness")


class Bench:
    """What Window needs of a test run: the environment and the service."""

    def __init__(self, binary, settings, extra_env):
        self.settings = settings
        self.env = Environment(binary)
        self.env.env.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        self.env.env.update({
            "VELTRA_SERVICE_WS_URL": settings["VELTRA_TEST_WS_URL"],
            "VELTRA_SERVICE_DOMAIN": settings["VELTRA_TEST_DOMAIN"],
            "VELTRA_SERVICE_UPLOAD_URL": settings["VELTRA_TEST_UPLOAD_URL"],
            "VELTRA_SERVICE_CA_FILE": settings["VELTRA_TEST_CA_FILE"],
            **extra_env,
        })
        self.domain = settings["VELTRA_TEST_DOMAIN"]


@contextlib.contextmanager
def window_bench(binary, accounts, extra_env=None):
    """A Bench for `binary` against a Prosody of its own holding `accounts` (user → password); both end
    with the block."""
    folder = tempfile.mkdtemp(prefix="veltra-bench-service-")
    bench = None
    try:
        subprocess.run([PROSODY_HARNESS, "start", folder, "--variant", "sasl2", "--accounts",
                        " ".join(f"{user}:{password}" for user, password in accounts.items()),
                        "--watch-pid", str(os.getpid())], check=True, capture_output=True)
        settings = {}
        with open(os.path.join(folder, "service.env")) as f:
            for line in f:
                name, _, value = line.strip().partition("=")
                settings[name] = value
        bench = Bench(os.path.abspath(binary), settings, extra_env or {})
        yield bench
    finally:
        if bench is not None:
            bench.env.close()
        subprocess.run([PROSODY_HARNESS, "stop", folder], capture_output=True)
        shutil.rmtree(folder, ignore_errors=True)
