"""What `cmake --install` puts under a prefix: the program, its launcher, its metainfo and its
icons, valid for the desktop's own tools and consistent with each other.

    /usr/bin/python3 install_tree_tests.py --build-dir <dir> --app-id <id> --version <v> <case>
"""

import argparse
import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from package_layout import ICON_SIZES, expected_files  # noqa: E402


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def install(build_dir, prefix):
    result = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], capture_output=True, text=True)
    check(result.returncode == 0, f"cmake --install failed:\n{result.stdout}{result.stderr}")


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def read_desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def installs_exactly_the_program_and_its_desktop_files(prefix, args):
    found = files_under(prefix)
    expected = expected_files(args.app_id)
    check(found == expected,
          f"unexpected files {sorted(found - expected)}, missing files {sorted(expected - found)}")
    check(os.access(os.path.join(prefix, "bin/veltra"), os.X_OK), "bin/veltra is not executable")


def desktop_file_and_metainfo_validate_and_agree(prefix, args):
    desktop_path = os.path.join(prefix, f"share/applications/{args.app_id}.desktop")
    metainfo_path = os.path.join(prefix, f"share/metainfo/{args.app_id}.metainfo.xml")
    for command in (["desktop-file-validate", desktop_path], ["appstreamcli", "validate", "--no-net", metainfo_path]):
        result = subprocess.run(command, capture_output=True, text=True)
        check(result.returncode == 0, f"{' '.join(command)} failed:\n{result.stdout}{result.stderr}")

    # The validators check each file alone; what ties them to the program is checked here.
    entry = read_desktop_entry(desktop_path)
    check(entry.get("Exec") == "veltra %u", f"Exec {entry.get('Exec')!r}: the installed program takes an xmpp: URI")
    check(entry.get("StartupWMClass") == args.app_id, f"StartupWMClass {entry.get('StartupWMClass')!r}")
    check(entry.get("Icon") == args.app_id, f"Icon {entry.get('Icon')!r}")
    check("x-scheme-handler/xmpp" in entry.get("MimeType", "").split(";"), "xmpp: links are not handled")
    check(entry.get("Terminal") == "false", "Terminal")
    categories = entry.get("Categories", "").split(";")
    check({"Network", "InstantMessaging", "Chat"} <= set(categories), f"Categories {categories}")
    check(entry.get("Keywords") and entry.get("Comment"), "Keywords and Comment")

    component = ElementTree.parse(metainfo_path).getroot()
    check(component.get("type") == "desktop-application", "component type")
    check(component.findtext("id") == args.app_id, f"metainfo id {component.findtext('id')!r}")
    launchable = component.find("launchable[@type='desktop-id']")
    check(launchable is not None and launchable.text == f"{args.app_id}.desktop", "launchable names the desktop file")
    check(component.findtext("provides/binary") == "veltra", "provides the binary")
    check(component.findtext("provides/mediatype") == "x-scheme-handler/xmpp", "provides the xmpp: handler")
    versions = [release.get("version") for release in component.findall("releases/release")]
    check(args.version in versions, f"no release entry for {args.version}: {versions}")


def icons_decode_at_their_sizes(prefix, args):
    for size in ICON_SIZES:
        path = os.path.join(prefix, f"share/icons/hicolor/{size}x{size}/apps/{args.app_id}.png")
        with Image.open(path) as image:
            image.load()
            check(image.format == "PNG" and image.size == (size, size), f"{path}: {image.format} {image.size}")
            check(image.mode == "RGBA", f"{path}: mode {image.mode}, the logo needs a transparent background")
            alpha = image.getchannel("A")
            # The logo is drawn, not an empty or solid square.
            check(alpha.getbbox() is not None, f"{path} is fully transparent")
            check(alpha.getextrema()[0] == 0, f"{path} has no transparent background")
    svg = ElementTree.parse(os.path.join(prefix, f"share/icons/hicolor/scalable/apps/{args.app_id}.svg")).getroot()
    check(svg.tag == "{http://www.w3.org/2000/svg}svg", f"scalable icon root {svg.tag}")


CASES = {
    "installs_exactly_the_program_and_its_desktop_files": installs_exactly_the_program_and_its_desktop_files,
    "desktop_file_and_metainfo_validate_and_agree": desktop_file_and_metainfo_validate_and_agree,
    "icons_decode_at_their_sizes": icons_decode_at_their_sizes,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--app-id", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    prefix = tempfile.mkdtemp(prefix="veltra-install-")
    try:
        install(args.build_dir, prefix)
        CASES[args.case](prefix, args)
    except Failure as failure:
        print(f"FAIL {args.case}: {failure}")
        return 1
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
    print(f"PASS {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
