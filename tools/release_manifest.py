#!/usr/bin/env python3
"""Writes the release manifest (latest.json) the updater reads, for a package signed with minisign:

    minisign -S -s release.key -m veltra_0.9.0_amd64.deb
    tools/release_manifest.py --version 0.9.0 --notes "Faster start" \\
        --url https://updates.example.org/veltra/releases/download/v0.9.0/veltra_0.9.0_amd64.deb \\
        --signature veltra_0.9.0_amd64.deb.minisig > latest.json

Publish it at <server>/…/releases/download/latest/latest.json. The signature file goes into the
manifest whole, base64-encoded.
"""

import argparse
import base64
import datetime
import json
import sys

TARGET = "linux-x86_64"


def manifest(version, notes, url, signature_file_text, pub_date=None, target=TARGET):
    return {
        "version": version,
        "notes": notes,
        "pub_date": pub_date or datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "platforms": {target: {"url": url, "signature": base64.b64encode(signature_file_text.encode()).decode()}},
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", required=True)
    parser.add_argument("--notes", default="")
    parser.add_argument("--url", required=True, help="https address of the package")
    parser.add_argument("--signature", required=True, help="the package's .minisig file")
    arguments = parser.parse_args()
    if not arguments.url.startswith("https://"):
        parser.error("the package address must be https")
    with open(arguments.signature, encoding="utf-8") as f:
        signature = f.read()
    json.dump(manifest(arguments.version, arguments.notes, arguments.url, signature), sys.stdout, indent=2)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
