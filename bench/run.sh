#!/usr/bin/env bash
# Builds and runs every benchmark; each prints one line per figure (ratios against a baseline
# measured in the same run, start-up in absolute terms). Every benchmark's whole output is kept in
# BUILD/bench-logs/. SRL_BUILD_DIR picks the build folder (default build/).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SRL_BUILD_DIR:-$here/build}
"$here/tools/install-deps.sh" >/dev/null
SRL_BUILD_DIR=$build "$here/tools/build.sh" >/dev/null
mkdir -p "$build/bench-logs"
cd "$build"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)," \
  "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
status=0

# Progress lines ("making…", "round N: …") go to the log only.
run() {
  local name=$1
  shift
  echo "== $name"
  if "$@" >"$build/bench-logs/$name.log" 2>&1; then
    grep -v -e '^making ' -e '^round ' "$build/bench-logs/$name.log" || true
  else
    tail -n 20 "$build/bench-logs/$name.log"
    echo "$name: FAILED (log: $build/bench-logs/$name.log)"
    status=1
  fi
}

for b in ./bench_*; do
  [ -x "$b" ] || continue
  run "${b#./bench_}" "$b"
done
for s in "$here"/bench/*.py; do
  [ -f "$s" ] || continue
  run "$(basename "$s" .py)" /usr/bin/python3 "$s" "$build"
done
for s in "$here"/bench/*.sh; do
  [ "$(basename "$s")" = run.sh ] && continue
  [ -f "$s" ] || continue
  run "$(basename "$s" .sh)" bash "$s"
done
exit $status
