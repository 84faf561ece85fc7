#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring whose files live in
# the caller's XDG_DATA_HOME, so that a program started twice by one test finds what it stored.
# With VELTRA_E2E_NOTIFICATION_LOG set, a test notification server joins the session and logs there.
set -eu
exec dbus-run-session -- sh -c '
  printf "veltra-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  if [ -n "${VELTRA_E2E_NOTIFICATION_LOG:-}" ]; then
    rm -f "$VELTRA_E2E_NOTIFICATION_LOG.ready"
    /usr/bin/python3 "$(dirname "$0")/notification_daemon.py" "$VELTRA_E2E_NOTIFICATION_LOG" &
    waited=0
    while [ ! -e "$VELTRA_E2E_NOTIFICATION_LOG.ready" ] && [ $waited -lt 200 ]; do
      sleep 0.05; waited=$((waited + 1))
    done
  fi
  exec "$@"' "$0" "$@"
