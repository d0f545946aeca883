#!/usr/bin/env bash
# Installs the Debian and npm packages the project needs; skips what is present.
#   install-deps.sh         everything: building, running, every test, the package and the benchmarks
#   install-deps.sh --run   only what building and running the application need
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

case "${1:-}" in
  "") set_name=all ;;
  --run) set_name=run ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

run_debs=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev nlohmann-json3-dev libbrotli-dev
  ffmpeg
  fonts-noto-color-emoji  # the page's two emoji icons
)
test_debs=(
  clang libclang-rt-14-dev clang-format clang-tidy
  webkit2gtk-driver libgtest-dev libgmock-dev
  xvfb xauth x11-utils python3 python3-xlib dbus-x11
  util-linux  # setpriv: tests run the program as another user
  chromium
  desktop-file-utils appstream  # validating the desktop entry and the AppStream metadata
  dpkg-dev                      # dpkg-shlibdeps, for the Debian package's dependencies
  lintian                       # checking the Debian package
  imagemagick                   # pictures as another tool writes them, for the render tests
)
debs=("${run_debs[@]}")
if [ "$set_name" = all ]; then
  debs+=("${test_debs[@]}")
  # Node.js with npm: Debian's packages unless a node with npm is already there.
  command -v node >/dev/null && command -v npm >/dev/null || debs+=(nodejs npm)
fi

missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      {
        echo "These Debian packages are missing: ${missing[*]}"
        echo "This account can't install them (not root, and there is no sudo). As root, run:"
        echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}"
        echo "then run this command again."
      } >&2
      exit 1
    fi
    sudo=sudo
  fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages for the page tests (package.json at the repository root).
if [ "$set_name" = all ] && [ -f "$here/package.json" ]; then
  if [ ! -d "$here/node_modules/playwright-core" ] || [ "$here/package.json" -nt "$here/node_modules/.installed" ]; then
    (cd "$here" && npm install --no-audit --no-fund --loglevel=error && touch node_modules/.installed)
  fi
fi
