#!/usr/bin/env python3
"""Signs a release package and writes the release manifest (latest.json) the updater reads:

    tools/release_manifest.py --version 0.9.0 --notes "Faster start" \\
        --url https://updates.example.org/veltra/releases/download/v0.9.0/veltra_0.9.0_amd64.deb \\
        --package veltra_0.9.0_amd64.deb --secret-key release.key > latest.json

With --package and --secret-key it runs minisign, whose trusted comment then names the package
file ("file:veltra_0.9.0_amd64.deb"); with --signature it takes a .minisig made before. Either way
the signed comment must name exactly veltra_<version>_amd64.deb: the updater refuses any other, so
an old package cannot pass for a new one. Publish the manifest at
<server>/…/releases/download/latest/latest.json. The signature file goes into it whole,
base64-encoded.
"""

import argparse
import base64
import datetime
import json
import os
import subprocess
import sys
import time

TARGET = "linux-x86_64"


def package_file_name(version):
    return "veltra_" + version + "_amd64.deb"


def signed_file_names(signature_file_text):
    """The "file:" fields of a minisign signature's trusted comment."""
    for line in signature_file_text.splitlines():
        if line.startswith("trusted comment: "):
            fields = line[len("trusted comment: "):].split("\t")
            return [field[len("file:"):] for field in fields if field.startswith("file:")]
    return []


def signature_problem(version, signature_file_text):
    """Why the updater would refuse this signature for this version; None when it takes it."""
    names = signed_file_names(signature_file_text)
    expected = package_file_name(version)
    if names != [expected]:
        return f"the signature's trusted comment names {names or 'no file'}, not {expected}"
    return None


def sign(package, secret_key, version):
    """Signs with minisign (it asks for the key's password) and returns the signature file's text."""
    if os.path.basename(package) != package_file_name(version):
        raise SystemExit(f"the package must be named {package_file_name(version)}")
    comment = f"timestamp:{int(time.time())}\tfile:{package_file_name(version)}\thashed"
    signature = package + ".minisig"
    subprocess.run(["minisign", "-S", "-s", secret_key, "-m", package, "-x", signature, "-t", comment],
                   check=True)
    with open(signature, encoding="utf-8") as f:
        return f.read()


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
    parser.add_argument("--signature", help="the package's .minisig file, made before")
    parser.add_argument("--package", help="the package to sign with minisign")
    parser.add_argument("--secret-key", help="minisign secret key to sign the package with")
    arguments = parser.parse_args()
    if not arguments.url.startswith("https://"):
        parser.error("the package address must be https")
    if arguments.package and arguments.secret_key:
        signature = sign(arguments.package, arguments.secret_key, arguments.version)
    elif arguments.signature:
        with open(arguments.signature, encoding="utf-8") as f:
            signature = f.read()
    else:
        parser.error("give --package and --secret-key, or --signature")
    if problem := signature_problem(arguments.version, signature):
        parser.error(problem)
    json.dump(manifest(arguments.version, arguments.notes, arguments.url, signature), sys.stdout, indent=2)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
