#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing need.
# Idempotent; waits while another process holds the dpkg lock.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

apt_retry() {
  local attempt
  for attempt in $(seq 1 60); do
    if $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 "$@"; then
      return 0
    fi
    echo "apt-get $1 failed (attempt $attempt); retrying in 5 s" >&2
    sleep 5
  done
  return 1
}

# Prosody 13 lives in bookworm-backports; reuse the mirror the machine already uses.
backports=/etc/apt/sources.list.d/veltra-backports.sources
if [ ! -f "$backports" ]; then
  uris=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$uris" |
    $SUDO tee "$backports" >/dev/null
fi

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev lld
  libboost1.81-dev libssl-dev libexpat1-dev libsqlite3-dev sqlite3 librnp-dev libidn-dev
  nlohmann-json3-dev libcurl4-openssl-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libnotify-dev libgdk-pixbuf-2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 libxtst6 gnupg openssl lua5.4 librsvg2-bin python3-pil fonts-dejavu-core
  xvfb xauth webkit2gtk-driver dbus dbus-x11 gnome-keyring trayer openbox xdotool
  weston python3-pyatspi at-spi2-core hunspell-en-us hunspell-ru notification-daemon
  python3-dbus python3-gi gir1.2-gtk-3.0
  desktop-file-utils appstream dpkg-dev x11-utils iproute2
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  $(command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || echo nodejs npm)
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
for p in prosody prosody-modules; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || ! dpkg-query -W -f='${Version}' prosody 2>/dev/null | grep -q '^13'; then
  apt_retry update
  base=()
  for p in "${missing[@]}"; do
    case "$p" in prosody|prosody-modules) ;; *) base+=("$p") ;; esac
  done
  [ ${#base[@]} -eq 0 ] || apt_retry install -y --no-install-recommends "${base[@]}"
  apt_retry install -y --no-install-recommends -t bookworm-backports prosody prosody-modules
fi
# The packaged service is not wanted: tests and the dev run start their own.
if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now prosody >/dev/null 2>&1 || true; fi
# Only the packaged instance; test and development instances run with their own --config.
$SUDO timeout 20 prosodyctl --config /etc/prosody/prosody.cfg.lua stop >/dev/null 2>&1 || true

if [ -f ui/package-lock.json ]; then
  (cd ui && npm ci --no-audit --no-fund)
fi
