#!/usr/bin/env bash
# Installs what Tarnel needs to build, run and test on Debian 12: the Debian
# packages (only those missing, so a second run is quick) and the npm
# packages pinned by package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  minisign zlib1g-dev
  libbrotli-dev libsodium-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libsecret-1-dev libcpp-httplib-dev libsqlite3-dev
  googletest libgtest-dev libgmock-dev
  clang-format
  xvfb xauth dbus gnome-keyring webkit2gtk-driver x11-utils xdotool imagemagick desktop-file-utils
  chromium fonts-liberation2 poppler-utils zbar-tools
  nodejs
)
# Node.js may bring its own npm; Debian's npm is wanted only when there is none.
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing Debian packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm ci only when node_modules was not installed from this very lock file.
if [ -f package-lock.json ]; then
  stamp=node_modules/.tarnel-lock.sha256
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    echo "setup: npm ci"
    npm ci --no-audit --no-fund --loglevel=error
    echo "$want" > "$stamp"
  fi
fi
