"""Reads the program's accessibility tree over AT-SPI, as a screen reader does, and prints it as JSON.

usage: atspi_probe.py tree APP_NAME [MAX_DEPTH]   (the first application whose name contains APP_NAME) every node: role, name, states (showing/focusable)
       atspi_probe.py menus APP_NAME              the items of the menus that are showing now
Run with DBUS_SESSION_BUS_ADDRESS of the program's session.
"""

import json
import sys

import pyatspi


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and name.lower() in (app.name or "").lower():
            return app
    return None


def walk(node, depth, limit, out):
    if node is None or depth > limit:
        return
    try:
        states = node.getState()
        out.append({"role": node.getRoleName(), "name": node.name or "", "depth": depth,
                    "showing": states.contains(pyatspi.STATE_SHOWING),
                    "focusable": states.contains(pyatspi.STATE_FOCUSABLE)})
        for index in range(min(node.childCount, 400)):
            walk(node.getChildAtIndex(index), depth + 1, limit, out)
    except Exception:  # noqa: BLE001 (a node that went away while read)
        pass


def main():
    command, name = sys.argv[1], sys.argv[2]
    app = application(name)
    if app is None:
        print(json.dumps(None))
        return
    nodes = []
    walk(app, 0, int(sys.argv[3]) if len(sys.argv) > 3 else 60, nodes)
    if command == "menus":
        nodes = [n for n in nodes if n["role"] in ("menu item", "check menu item") and n["showing"]]
    print(json.dumps(nodes))


if __name__ == "__main__":
    main()
