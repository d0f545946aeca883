#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: native (CTest, with the real window under
# Xvfb), the Debian package (installed, started and removed), clang-tidy on the core, the native tests
# again under the sanitizers, and the page's (Node's test runner and headless Chromium).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/tools/install-deps.sh" || exit 1
"$here/tools/build.sh" || exit 1

failed=0
echo "== native tests"
(cd "$here/build" && ctest --output-on-failure -j"$(nproc)") || failed=1

# The Debian package: built, installed, started under Xvfb, removed.
echo "== Debian package"
"$here/tools/test-package.sh" || failed=1

echo "== clang-tidy on the core"
"$here/tools/tidy.sh" || failed=1

# The native tests once more, the window tests among them, built with AddressSanitizer and
# UndefinedBehaviorSanitizer. Only what they run is built (the targets native_tests and window_programs):
# the benchmarks are not, and the install layout and the fuzz run (which has its own sanitized build) are
# left out.
echo "== native tests under the sanitizers"
if SRL_BUILD_DIR="$here/build-sanitize" SRL_BUILD_TARGETS="native_tests window_programs" "$here/tools/build.sh" -DSRL_SANITIZE=ON; then
  (cd "$here/build-sanitize" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --output-on-failure -j"$(nproc)" -E '^spherical_fuzz$|^install_layout$') || failed=1
else
  failed=1
fi

if [ -f "$here/package.json" ]; then
  echo "== page tests"
  (cd "$here" && npm test --silent) || failed=1
fi
exit $failed
