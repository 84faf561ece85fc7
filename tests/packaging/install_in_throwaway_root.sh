#!/usr/bin/env bash
# Installs the Debian package with apt-get into a copy-on-write view of this machine's root and
# starts the installed program under Xvfb. Nothing reaches the real system: run it through
#   unshare --mount --net --pid --fork --propagation private bash install_in_throwaway_root.sh <deb> <app id>
# The overlay's upper layer is a tmpfs that disappears with the mount namespace, the private
# network namespace keeps the fixed asset server port apart from other programs (and apt offline),
# and the PID namespace ends every process the program left behind.
# Exit codes: 0 passed, 1 failed, 77 the overlay is refused here (nothing was tested).
set -euo pipefail

if [ "${1:-}" = "--inside" ]; then
  shift
  deb=$1 app_id=$2
  export PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
  export HOME=/tmp/home XDG_CONFIG_HOME=/tmp/home/.config XDG_DATA_HOME=/tmp/home/.local/share \
    XDG_CACHE_HOME=/tmp/home/.cache XDG_RUNTIME_DIR=/tmp/runtime
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"

  fail() {
    echo "FAIL: $*" >&2
    for log in /tmp/veltra.err /tmp/veltra.out; do
      [ -s "$log" ] && { echo "--- $log ---" >&2; tail -n 40 "$log" >&2; }
    done
    exit 1
  }

  # The machine may carry an installed copy; the user's machine does not.
  if dpkg-query -W -f='${Status}' veltra 2>/dev/null | grep -q "install ok installed"; then
    dpkg --purge veltra >/dev/null
  fi
  [ ! -e /usr/bin/veltra ] || fail "/usr/bin/veltra exists before the install"

  echo "apt-get install $deb"
  apt-get install -y --no-install-recommends "$deb" || fail "apt-get install refused the package"
  dpkg-query -W -f='${Status}' veltra | grep -q "install ok installed" || fail "veltra is not installed"
  [ -x /usr/bin/veltra ] || fail "/usr/bin/veltra is missing"
  desktop_file=/usr/share/applications/$app_id.desktop
  [ -f "$desktop_file" ] || fail "$desktop_file is missing"
  # desktop-file-utils' trigger registers the launcher as the handler of xmpp: links.
  if command -v update-desktop-database >/dev/null; then
    grep -q "^x-scheme-handler/xmpp=.*$app_id.desktop" /usr/share/applications/mimeinfo.cache ||
      fail "the launcher is not registered for x-scheme-handler/xmpp"
  fi
  wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop_file")

  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>/tmp/display 2>/dev/null &
  for _ in $(seq 1 100); do
    [ -s /tmp/display ] && break
    sleep 0.1
  done
  [ -s /tmp/display ] || fail "Xvfb did not start"
  DISPLAY=":$(head -n 1 /tmp/display)"
  export DISPLAY

  # Started the way the launcher does (Exec=veltra %u, no URI).
  veltra >/tmp/veltra.out 2>/tmp/veltra.err &
  program=$!
  started=""
  for _ in $(seq 1 600); do
    if grep -q "^\[host\] started, serving http://localhost:14310" /tmp/veltra.out; then
      started=yes
      break
    fi
    kill -0 "$program" 2>/dev/null || fail "the program ended at start-up"
    sleep 0.1
  done
  [ -n "$started" ] || fail "no start-up line within 60 s"
  echo "started: $(grep -m 1 "started, serving" /tmp/veltra.out)"

  exec 5<>/dev/tcp/127.0.0.1/14310
  printf 'GET / HTTP/1.0\r\nHost: localhost:14310\r\n\r\n' >&5
  status=$(head -n 1 <&5 | tr -d '\r')
  exec 5<&-
  [[ "$status" =~ ^HTTP/1\.[01]\ 200 ]] || fail "the asset server answered '$status'"

  # The window must carry the class the launcher names, or the dock shows a second, unnamed icon.
  # The main window is the one at least as large as its minimum size (the tray icon has the title too).
  main_window() {
    local line geometry
    while read -r line; do
      geometry=$(grep -oE '[0-9]+x[0-9]+\+' <<<"$line" | head -n 1)
      [ -n "$geometry" ] && [ "${geometry%%x*}" -ge 800 ] && { echo "$line"; return; }
    done < <(xwininfo -root -tree | grep -E '"Veltra": \(')
    return 0
  }
  window=""
  for _ in $(seq 1 300); do
    window=$(main_window)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "no main window titled Veltra"
  echo "window: $window"
  window_id=$(awk '{print $1}' <<<"$window")
  classes=$(xprop -id "$window_id" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = //p')
  instance=$(awk -F'"' '{print $2}' <<<"$classes")
  class=$(awk -F'"' '{print $4}' <<<"$classes")
  # Desktop shells match StartupWMClass against the instance or the class name.
  [ "$wm_class" = "$instance" ] || [ "$wm_class" = "$class" ] ||
    fail "WM_CLASS $classes does not match StartupWMClass=$wm_class"

  kill "$program"
  for _ in $(seq 1 100); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  echo "PASS: installed with apt-get and started"
  exit 0
fi

deb=$(realpath "$1")
app_id=$2
[ "$(id -u)" -eq 0 ] || { echo "needs root" >&2; exit 77; }

scratch=$(mktemp -d /tmp/veltra-root.XXXXXX)
# The mounts end with the namespace; the empty mount point is on the real /tmp.
trap 'umount --recursive --lazy "$scratch" 2>/dev/null; rmdir "$scratch"' EXIT
mount -t tmpfs tmpfs "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"; then
  echo "an overlay on / is refused here; the package install was not tested" >&2
  exit 77
fi
root=$scratch/root
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
ip link set lo up
mkdir -m 755 "$root/tmp/package"
cp "$deb" "$root/tmp/package/"
cp "$0" "$root/tmp/package/run.sh"
chroot "$root" /bin/bash /tmp/package/run.sh --inside "/tmp/package/$(basename "$deb")" "$app_id"
