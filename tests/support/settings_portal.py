"""A stand-in for the desktop's settings portal (org.freedesktop.portal.Settings) on the session bus it
is started in, holding one value: org.freedesktop.appearance color-scheme (0 no preference, 1 dark,
2 light). It touches LOG.ready once its name is owned; a line "color-scheme N" appended to
LOG.commands changes the value and announces it with SettingChanged, as the portal does.

usage: settings_portal.py LOG INITIAL_COLOR_SCHEME
"""

import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SETTINGS = "org.freedesktop.portal.Settings"
APPEARANCE = "org.freedesktop.appearance"


class Portal(dbus.service.Object):
    def __init__(self, bus, log_path, scheme):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.commands_path = log_path + ".commands"
        self.commands_read = 0
        self.scheme = scheme

    def value(self, namespace, key):
        if namespace != APPEARANCE or key != "color-scheme":
            raise dbus.DBusException("Requested setting not found",
                                     name="org.freedesktop.portal.Error.NotFound")
        return dbus.UInt32(self.scheme)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        return self.value(namespace, key)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        # The old method boxes the value once more.
        return dbus.UInt32(self.value(namespace, key), variant_level=1)

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    def poll_commands(self):
        if os.path.exists(self.commands_path):
            with open(self.commands_path) as f:
                lines = f.read().splitlines()
            for line in lines[self.commands_read:]:
                word, _, argument = line.partition(" ")
                if word == "color-scheme":
                    self.scheme = int(argument)
                    self.SettingChanged(APPEARANCE, "color-scheme", dbus.UInt32(self.scheme))
            self.commands_read = len(lines)
        return True


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, sys.argv[1], int(sys.argv[2]))
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus, do_not_queue=True)
    GLib.timeout_add(50, portal.poll_commands)
    open(sys.argv[1] + ".ready", "w").close()
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
