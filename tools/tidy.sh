#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy) over the core's sources, using the build's compile commands.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SRL_BUILD_DIR:-$here/build}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
[ -f "$build/compile_commands.json" ] || { echo "No compile commands in $build: build first" >&2; exit 1; }
cd "$here"
printf '%s\n' app/src/lib/*.cpp app/src/spherical/*.cpp |
  xargs -P"$(nproc)" -n1 "$tidy" -p "$build" --quiet 2> >(grep -v 'warnings generated\|^Suppressed\|^Use -header-filter\|NOLINT' >&2)
