#!/usr/bin/env bash
# Installs every Debian and npm package the build and the tests need; skips what is present.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

debs=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format clang-tidy
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver nlohmann-json3-dev libbrotli-dev
  libgtest-dev libgmock-dev
  ffmpeg
  xvfb xauth x11-utils python3 python3-xlib dbus-x11
  chromium fonts-noto-color-emoji  # the page's two emoji icons
)
# Node.js with npm: Debian's packages unless a node with npm is already there.
command -v node >/dev/null && command -v npm >/dev/null || debs+=(nodejs npm)

missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages for the page tests (package.json at the repository root).
if [ -f "$here/package.json" ]; then
  if [ ! -d "$here/node_modules/playwright-core" ] || [ "$here/package.json" -nt "$here/node_modules/.installed" ]; then
    (cd "$here" && npm install --no-audit --no-fund --loglevel=error && touch node_modules/.installed)
  fi
fi
