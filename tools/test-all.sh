#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: native (CTest, with the real window under
# Xvfb), and the page's (Node's test runner and headless Chromium).
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/tools/install-deps.sh" || exit 1
"$here/tools/build.sh" || exit 1

failed=0
echo "== native tests"
(cd "$here/build" && ctest --output-on-failure -j"$(nproc)") || failed=1

if [ -f "$here/package.json" ]; then
  echo "== page tests"
  (cd "$here" && npm test --silent) || failed=1
fi
exit $failed
