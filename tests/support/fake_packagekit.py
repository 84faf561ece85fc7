"""A stand-in for the system's package service on the bus it is started in, for the updater's
tests: org.freedesktop.PackageKit's CreateTransaction and a transaction's SetHints and
InstallFiles, answered with the ErrorCode and Finished signals as the real service sends them.
Nothing is installed: each InstallFiles call is written as one JSON line to LOG. A file whose name
contains "refused" fails the way a package with unmet dependencies does.

usage: fake_packagekit.py LOG
"""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.PackageKit"
TRANSACTION = "org.freedesktop.PackageKit.Transaction"
EXIT_SUCCESS, EXIT_FAILED = 1, 2
ERROR_DEP_RESOLUTION_FAILED = 12


class Transaction(dbus.service.Object):
    def __init__(self, bus, path, log):
        super().__init__(bus, path)
        self.log = log
        self.hints = []

    @dbus.service.method(TRANSACTION, in_signature="as")
    def SetHints(self, hints):
        self.hints = [str(h) for h in hints]

    @dbus.service.method(TRANSACTION, in_signature="tas")
    def InstallFiles(self, flags, files):
        files = [str(f) for f in files]
        with open(self.log, "a") as f:
            f.write(json.dumps({"files": files, "flags": int(flags), "hints": self.hints}) + "\n")
        GLib.idle_add(self._finish, any("refused" in f for f in files))

    def _finish(self, refused):
        if refused:
            self.ErrorCode(ERROR_DEP_RESOLUTION_FAILED, "Dependency resolution failed: libfoo is missing")
            self.Finished(EXIT_FAILED, 5)
        else:
            self.Finished(EXIT_SUCCESS, 10)
        return False

    @dbus.service.signal(TRANSACTION, signature="us")
    def ErrorCode(self, code, details):
        pass

    @dbus.service.signal(TRANSACTION, signature="uu")
    def Finished(self, exit, runtime):
        pass


class Service(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/PackageKit")
        self.bus, self.log, self.count, self.transactions = bus, log, 0, []

    @dbus.service.method(NAME, out_signature="o")
    def CreateTransaction(self):
        self.count += 1
        path = "/%d_test" % self.count
        self.transactions.append(Transaction(self.bus, path, self.log))
        return dbus.ObjectPath(path)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    _name = dbus.service.BusName(NAME, bus)
    _service = Service(bus, sys.argv[1])
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
