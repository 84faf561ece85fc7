#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring whose files live in
# the caller's XDG_DATA_HOME, so that a program started twice by one test finds what it stored.
# With VELTRA_E2E_NOTIFICATION_LOG set, a test notification server joins the session and logs there;
# with VELTRA_E2E_PACKAGEKIT_LOG set, a stand-in for the system's package service does; with
# VELTRA_E2E_TRAY_LOG set, a stand-in status notifier watcher (the panel's tray) does; with
# VELTRA_E2E_PORTAL_LOG set, a stand-in settings portal whose color-scheme starts at
# VELTRA_E2E_COLOR_SCHEME does. With VELTRA_E2E_BUS_FILE set, the session's address is written
# there (for a test that reads the accessibility tree); with VELTRA_E2E_DESKTOP_NOTIFICATIONS=1 the
# desktop's own notification server (notification-daemon) draws notifications on the display.
set -eu
exec dbus-run-session -- sh -c '
  printf "veltra-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  if [ -n "${VELTRA_E2E_BUS_FILE:-}" ]; then printf "%s" "$DBUS_SESSION_BUS_ADDRESS" > "$VELTRA_E2E_BUS_FILE"; fi
  if [ -n "${VELTRA_E2E_NOTIFICATION_LOG:-}" ]; then
    rm -f "$VELTRA_E2E_NOTIFICATION_LOG.ready"
    /usr/bin/python3 "$(dirname "$0")/notification_daemon.py" "$VELTRA_E2E_NOTIFICATION_LOG" &
    waited=0
    while [ ! -e "$VELTRA_E2E_NOTIFICATION_LOG.ready" ] && [ $waited -lt 200 ]; do
      sleep 0.05; waited=$((waited + 1))
    done
  fi
  if [ "${VELTRA_E2E_DESKTOP_NOTIFICATIONS:-}" = 1 ]; then
    /usr/lib/notification-daemon/notification-daemon --replace &
    waited=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.Notifications 2>/dev/null | grep -q "boolean true" || [ $waited -ge 200 ]; do
      sleep 0.05; waited=$((waited + 1))
    done
  fi
  if [ -n "${VELTRA_E2E_TRAY_LOG:-}" ]; then
    rm -f "$VELTRA_E2E_TRAY_LOG.ready"
    /usr/bin/python3 "$(dirname "$0")/../support/status_notifier_watcher.py" "$VELTRA_E2E_TRAY_LOG" &
    waited=0
    while [ ! -e "$VELTRA_E2E_TRAY_LOG.ready" ] && [ $waited -lt 200 ]; do
      sleep 0.05; waited=$((waited + 1))
    done
  fi
  if [ -n "${VELTRA_E2E_PORTAL_LOG:-}" ]; then
    rm -f "$VELTRA_E2E_PORTAL_LOG.ready"
    /usr/bin/python3 "$(dirname "$0")/../support/settings_portal.py" "$VELTRA_E2E_PORTAL_LOG" \
      "${VELTRA_E2E_COLOR_SCHEME:-0}" &
    waited=0
    while [ ! -e "$VELTRA_E2E_PORTAL_LOG.ready" ] && [ $waited -lt 200 ]; do
      sleep 0.05; waited=$((waited + 1))
    done
  fi
  if [ -n "${VELTRA_E2E_PACKAGEKIT_LOG:-}" ]; then
    /usr/bin/python3 "$(dirname "$0")/../support/fake_packagekit.py" "$VELTRA_E2E_PACKAGEKIT_LOG" &
    waited=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.PackageKit 2>/dev/null | grep -q "boolean true" || [ $waited -ge 200 ]; do
      sleep 0.05; waited=$((waited + 1))
    done
  fi
  exec "$@"' "$0" "$@"
