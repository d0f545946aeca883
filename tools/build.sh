#!/usr/bin/env bash
# Configures and builds the native application, its harness and tests into build/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SRL_BUILD_DIR:-$here/build}
cmake -S "$here/app" -B "$build" -G Ninja -DSRL_WERROR=ON -DSRL_BUILD_TESTS=ON "$@" >/dev/null
# SRL_BUILD_TARGETS: the targets to build (space-separated); everything when unset.
read -r -a targets <<<"${SRL_BUILD_TARGETS:-all}"
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
