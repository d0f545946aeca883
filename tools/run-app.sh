#!/usr/bin/env bash
# Installs what building and running need, builds the application alone, and starts Stillreel.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SRL_BUILD_DIR:-$here/build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Stillreel needs a display and neither DISPLAY nor WAYLAND_DISPLAY is set; to run it on a virtual one: xvfb-run tools/run-app.sh (Debian package xvfb)" >&2
  exit 1
fi
"$here/tools/install-deps.sh" --run
# A first configure leaves the tests out (their packages come with the test command); an existing
# build folder keeps its own choice.
configure=()
[ -f "$build/CMakeCache.txt" ] || configure+=(-DSRL_BUILD_TESTS=OFF)
cmake -S "$here/app" -B "$build" -G Ninja "${configure[@]}" >/dev/null
cmake --build "$build" --target stillreel
exec "$build/stillreel"
