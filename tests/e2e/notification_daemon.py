"""A desktop notification server for the end-to-end tests, on the session bus it is started in.

It implements org.freedesktop.Notifications as notification servers do (Notify with replaces_id,
CloseNotification, GetCapabilities, GetServerInformation, the ActionInvoked, NotificationClosed and
(for inline replies, as KDE's server does) NotificationReplied signals) and writes one JSON line per
notification shown, and per launcher-entry count heard on the bus, to LOG. A test acts on a notification
by appending a line to LOG.commands: "click <id>", "action <id> <action key>", "reply <id> <text>", or
"inline-reply off" / "inline-reply on" (whether the capability is advertised; on at start).

usage: notification_daemon.py LOG
"""

import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log_path = log_path
        self.commands_path = log_path + ".commands"
        self.commands_read = 0
        self.last_id = 0
        self.open = set()
        self.inline_reply = True

    def record(self, entry):
        with open(self.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        capabilities = ["actions", "body", "body-markup", "icon-static", "persistence"]
        return capabilities + (["inline-reply"] if self.inline_reply else [])

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["e2e-notifications", "tests", "1.0", "1.2"]

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        if replaces_id and replaces_id in self.open:
            notification_id = int(replaces_id)
        else:
            self.last_id += 1
            notification_id = self.last_id
        self.open.add(notification_id)
        self.record({"kind": "notify", "id": notification_id, "replaces": int(replaces_id), "app": str(app_name),
                     "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions],
                     "desktopEntry": str(hints.get("desktop-entry", "")), "category": str(hints.get("category", "")),
                     "replyPlaceholder": str(hints.get("x-kde-reply-placeholder-text", ""))})
        return notification_id

    @dbus.service.method(INTERFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        if notification_id in self.open:
            self.open.discard(notification_id)
            self.record({"kind": "closed", "id": int(notification_id), "by": "program"})
            self.NotificationClosed(notification_id, 3)

    @dbus.service.signal(INTERFACE, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(INTERFACE, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.signal(INTERFACE, signature="us")
    def NotificationReplied(self, notification_id, text):
        pass

    def poll_commands(self):
        if os.path.exists(self.commands_path):
            with open(self.commands_path) as f:
                lines = f.read().splitlines()
            for line in lines[self.commands_read:]:
                word, _, argument = line.partition(" ")
                if word == "click" and int(argument) in self.open:
                    notification_id = int(argument)
                    self.open.discard(notification_id)
                    self.ActionInvoked(notification_id, "default")
                    self.NotificationClosed(notification_id, 2)
                    self.record({"kind": "clicked", "id": notification_id})
                elif word == "action":
                    number, _, key = argument.partition(" ")
                    if int(number) in self.open:
                        self.open.discard(int(number))
                        self.ActionInvoked(int(number), key)
                        self.NotificationClosed(int(number), 2)
                        self.record({"kind": "action", "id": int(number), "action": key})
                elif word == "reply":
                    number, _, text = argument.partition(" ")
                    if int(number) in self.open:
                        self.NotificationReplied(int(number), text)
                        self.record({"kind": "replied", "id": int(number), "text": text})
                elif word == "inline-reply":
                    self.inline_reply = argument == "on"
            self.commands_read = len(lines)
        return True


def main():
    log_path = sys.argv[1]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, log_path)

    def launcher_update(uri, properties):
        server.record({"kind": "launcher", "uri": str(uri), "count": int(properties.get("count", -1)),
                       "visible": bool(properties.get("count-visible", False))})

    bus.add_signal_receiver(launcher_update, signal_name="Update",
                            dbus_interface="com.canonical.Unity.LauncherEntry")
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)  # held while the server runs
    open(log_path + ".ready", "w").close()
    GLib.timeout_add(100, server.poll_commands)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
