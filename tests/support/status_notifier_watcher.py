"""A stand-in StatusNotifierWatcher (and the panel behind it) on the session bus it is started in.

It owns org.kde.StatusNotifierWatcher as panels do, takes RegisterStatusNotifierItem, then reads the item
like a panel: its properties, its com.canonical.dbusmenu layout, and its IconPixmap again on every NewIcon.
It writes one JSON line per thing seen to LOG and touches LOG.ready once its name is owned. Commands are
lines appended to LOG.commands:
  menu <label>   sends "clicked" for the menu entry with that label
  activate       calls Activate, as a left click on the icon does
  leave          gives the watcher's name up (the panel went away)
  return         takes the name again and asks nothing of the items (they must register again)

usage: status_notifier_watcher.py LOG
"""

import hashlib
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"


def digest_of(pixmaps):
    if not pixmaps:
        return {"digest": "", "width": 0, "height": 0}
    width, height, data = pixmaps[0]
    raw = bytes(data)
    # The share of opaque cyan pixels (the badge's circle) tells a badged icon from the plain logo.
    cyan = sum(1 for i in range(0, len(raw), 4) if raw[i] > 200 and raw[i + 1] < 40 and raw[i + 2] > 200
               and raw[i + 3] > 220)
    return {"digest": hashlib.sha256(raw).hexdigest()[:16], "width": int(width), "height": int(height),
            "bytes": len(raw), "cyan": cyan}


def labels_of(layout):
    _, _, children = layout
    return [(int(child[0]), str(child[1].get("label", ""))) for child in children]


class Watcher(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.log_path = log_path
        self.commands_path = log_path + ".commands"
        self.commands_read = 0
        self.items = {}  # service name -> (sender, object path)
        self.name = None

    def record(self, entry):
        with open(self.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def own(self):
        self.name = dbus.service.BusName(WATCHER, self.bus, do_not_queue=True)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = "/StatusNotifierItem"
        if service.startswith("/"):
            path, service = service, sender
        self.items[str(service)] = (str(sender), path)
        self.record({"kind": "registered", "service": str(service), "sender": str(sender)})
        self.StatusNotifierItemRegistered(service)
        GLib.idle_add(self.read_item, str(service))
        self.bus.add_signal_receiver(lambda: self.read_icon(str(service)), signal_name="NewIcon",
                                     dbus_interface=ITEM, bus_name=str(sender), path=path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"RegisteredStatusNotifierItems": dbus.Array(list(self.items), signature="s"),
                "IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0)}

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    def item_object(self, service):
        sender, path = self.items[service]
        return self.bus.get_object(sender, path, introspect=False)

    def menu_object(self, service):
        sender, _ = self.items[service]
        menu_path = self.item_object(service).Get(ITEM, "Menu", dbus_interface=PROPERTIES)
        return self.bus.get_object(sender, menu_path, introspect=False)

    def read_item(self, service):
        try:
            properties = self.item_object(service).GetAll(ITEM, dbus_interface=PROPERTIES)
            _, layout = self.menu_object(service).GetLayout(0, -1, dbus.Array([], signature="s"),
                                                            dbus_interface=MENU)
            tooltip = properties.get("ToolTip", ("", [], "", ""))
            self.record({"kind": "item", "service": service, "id": str(properties["Id"]),
                         "title": str(properties["Title"]), "category": str(properties["Category"]),
                         "status": str(properties["Status"]), "itemIsMenu": bool(properties["ItemIsMenu"]),
                         "tooltip": str(tooltip[2]), "menu": [label for _, label in labels_of(layout)],
                         **digest_of(properties["IconPixmap"])})
        except dbus.DBusException as error:
            self.record({"kind": "error", "while": "reading the item", "error": str(error)})
        return False

    def read_icon(self, service):
        try:
            pixmaps = self.item_object(service).Get(ITEM, "IconPixmap", dbus_interface=PROPERTIES)
            self.record({"kind": "icon", "service": service, **digest_of(pixmaps)})
        except dbus.DBusException as error:
            self.record({"kind": "error", "while": "reading the icon", "error": str(error)})

    def choose(self, label):
        for service in list(self.items):
            _, layout = self.menu_object(service).GetLayout(0, -1, dbus.Array([], signature="s"),
                                                            dbus_interface=MENU)
            for entry_id, entry_label in labels_of(layout):
                if entry_label == label:
                    self.menu_object(service).Event(dbus.Int32(entry_id), "clicked", dbus.Int32(0, variant_level=1),
                                                    dbus.UInt32(0), dbus_interface=MENU)
                    self.record({"kind": "chosen", "label": label})

    def poll_commands(self):
        if os.path.exists(self.commands_path):
            with open(self.commands_path) as f:
                lines = f.read().splitlines()
            for line in lines[self.commands_read:]:
                word, _, argument = line.partition(" ")
                try:
                    if word == "menu":
                        self.choose(argument)
                    elif word == "activate":
                        for service in list(self.items):
                            self.item_object(service).Activate(0, 0, dbus_interface=ITEM)
                            self.record({"kind": "activated"})
                    elif word == "leave":
                        self.items.clear()
                        self.name = None  # releases the name
                        self.record({"kind": "left"})
                    elif word == "return":
                        self.own()
                        self.record({"kind": "returned"})
                except dbus.DBusException as error:
                    self.record({"kind": "error", "while": line, "error": str(error)})
            self.commands_read = len(lines)
        return True


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, sys.argv[1])
    watcher.own()
    GLib.timeout_add(50, watcher.poll_commands)
    open(sys.argv[1] + ".ready", "w").close()
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
