"""The Debian package built by CPack from the release build: its fields, its files, and an
install with apt-get followed by a start of the installed program.

    /usr/bin/python3 deb_tests.py --package <veltra_<version>_amd64.deb> --app-id <id> --version <v> <case>

Exits 77 (skipped) when the package has not been built, or, for the install, when not root.
"""

import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package_layout import expected_files  # noqa: E402

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def dpkg_deb(*args):
    result = subprocess.run(["dpkg-deb", *args], capture_output=True, text=True)
    check(result.returncode == 0, f"dpkg-deb {' '.join(args)} failed: {result.stderr}")
    return result.stdout


def package_names(relation_field):
    """"a (>= 1), b | c" -> {"a", "b", "c"}"""
    return {re.split(r"[\s(:]", alternative.strip())[0]
            for group in relation_field.split(",") if group.strip()
            for alternative in group.split("|")}


def fields_and_contents(args):
    fields = {name: dpkg_deb("-f", args.package, name).strip()
              for name in ("Package", "Version", "Architecture", "Section", "Depends", "Recommends",
                           "Maintainer", "Homepage", "Description")}
    check(fields["Package"] == "veltra", f"Package {fields['Package']!r}")
    check(fields["Version"] == args.version, f"Version {fields['Version']!r}, the program is {args.version}")
    check(fields["Architecture"] == "amd64", f"Architecture {fields['Architecture']!r}")
    check(fields["Section"] == "net", f"Section {fields['Section']!r}")
    for name in ("Maintainer", "Homepage", "Description"):
        check(fields[name], f"no {name}")
    depends = package_names(fields["Depends"])
    # Libraries the program links come from dpkg-shlibdeps; these cannot be listed by hand and stay right.
    for library in ("libc6", "libstdc++6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsecret-1-0", "libssl3",
                    "librnp0", "libsqlite3-0"):
        check(library in depends, f"Depends lacks {library} (computed by dpkg-shlibdeps): {fields['Depends']}")
    for runtime in ("ca-certificates", "gstreamer1.0-plugins-good"):
        check(runtime in depends, f"Depends lacks {runtime}, used without linking: {fields['Depends']}")
    for recommended in ("gnome-keyring", "hunspell-en-us", "hunspell-ru"):
        check(recommended in package_names(fields["Recommends"]), f"Recommends {fields['Recommends']!r}")

    listed = {}
    for line in dpkg_deb("-c", args.package).splitlines():
        parts = line.split(None, 5)
        listed[parts[5].split(" -> ")[0]] = parts[0]
    files = {path.removeprefix("./usr/") for path, mode in listed.items() if not mode.startswith("d")}
    expected = expected_files(args.app_id)
    check(files == expected, f"unexpected files {sorted(files - expected)}, missing files {sorted(expected - files)}")
    check(all(path.startswith("./usr/") for path in listed), "the package installs outside /usr")
    check(listed["./usr/bin/veltra"] == "-rwxr-xr-x", f"/usr/bin/veltra mode {listed['./usr/bin/veltra']}")


def installs_with_apt_and_starts(args):
    if os.geteuid() != 0:
        print(f"SKIP installs_with_apt_and_starts: installing a package needs root")
        sys.exit(SKIPPED)
    # A private mount, network and PID namespace: apt-get writes only to a throwaway overlay,
    # the program's fixed port cannot meet another program's, and nothing outlives the test.
    result = subprocess.run(["unshare", "--mount", "--net", "--pid", "--fork", "--propagation", "private",
                             "bash", os.path.join(HERE, "install_in_throwaway_root.sh"), args.package, args.app_id],
                            stdin=subprocess.DEVNULL, timeout=240)
    if result.returncode == SKIPPED and os.environ.get("CI") != "true":
        print("SKIP installs_with_apt_and_starts: no throwaway root on this machine")
        sys.exit(SKIPPED)
    check(result.returncode == 0, f"install and start failed (exit {result.returncode})")


CASES = {
    "fields_and_contents": fields_and_contents,
    "installs_with_apt_and_starts": installs_with_apt_and_starts,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", required=True)
    parser.add_argument("--app-id", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    if not os.path.isfile(args.package):
        print(f"SKIP {args.case}: no package at {args.package}; build it with "
              "'cmake --build --preset release --target package' (CI does)")
        return SKIPPED
    try:
        CASES[args.case](args)
    except Failure as failure:
        print(f"FAIL {args.case}: {failure}")
        return 1
    print(f"PASS {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
