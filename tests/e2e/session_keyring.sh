#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring whose files live in
# the caller's XDG_DATA_HOME, so that a program started twice by one test finds what it stored.
set -eu
exec dbus-run-session -- sh -c '
  printf "veltra-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring "$@"
