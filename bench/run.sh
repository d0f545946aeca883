#!/usr/bin/env bash
# Builds and runs every benchmark; each prints one line per figure (ratios against a baseline
# measured in the same run).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/tools/install-deps.sh" >/dev/null
"$here/tools/build.sh" >/dev/null
cd "$here/build"
status=0
for b in ./bench_*; do
  [ -x "$b" ] || continue
  echo "== ${b#./bench_}"
  "$b" || status=1
done
for s in "$here"/bench/*.sh; do
  [ "$(basename "$s")" = run.sh ] && continue
  [ -f "$s" ] || continue
  echo "== $(basename "$s" .sh)"
  bash "$s" || status=1
done
exit $status
