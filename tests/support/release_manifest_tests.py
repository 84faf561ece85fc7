"""tools/release_manifest.py with signatures of a real minisign-format key made here (as the release
server of the tests makes them): a manifest only for a signature whose trusted comment names exactly
the package of the version given."""

import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from update_server import Signer  # noqa: E402

TOOL = os.path.join(HERE, "..", "..", "tools", "release_manifest.py")
URL = "https://updates.example.org/v0.9.0/veltra_0.9.0_amd64.deb"


def write_manifest(folder, version, signature_text):
    path = os.path.join(folder, "package.minisig")
    with open(path, "w", encoding="utf-8") as f:
        f.write(signature_text)
    return subprocess.run([sys.executable, TOOL, "--version", version, "--url", URL, "--signature", path],
                          capture_output=True, text=True)


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="veltra-release-tool-") as folder:
        signer = Signer(folder, "release")
        package = os.urandom(4096)
        cases = [
            ("the package of the version", "veltra_0.9.0_amd64.deb", None, True),
            ("an older package", "veltra_0.8.5_amd64.deb", None, False),
            ("a comment without a file", "", "timestamp:1765000000", False),
            ("two files", "", "file:veltra_0.9.0_amd64.deb\tfile:veltra_0.8.5_amd64.deb", False),
        ]
        for name, file_name, comment, accepted in cases:
            done = write_manifest(folder, "0.9.0", signer.signature_file(package, file_name, comment))
            if (done.returncode == 0) != accepted:
                failures.append(f"{name}: exit {done.returncode}, {done.stderr.strip()}")
            elif accepted and json.loads(done.stdout)["version"] != "0.9.0":
                failures.append(f"{name}: {done.stdout}")
            elif not accepted and "trusted comment" not in done.stderr:
                failures.append(f"{name}: no reason given: {done.stderr.strip()}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
