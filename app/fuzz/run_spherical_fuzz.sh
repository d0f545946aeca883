#!/usr/bin/env bash
# Builds the 360° box editor's fuzz target with clang's libFuzzer (address and undefined-behaviour
# sanitizers), replays every input that ever failed (corpus/*.hex), then fuzzes from the seed corpus
# for a fixed number of runs with a fixed seed (and no timed corpus reloads), so that every run does
# the same.
# Usage: run_spherical_fuzz.sh OUTPUT_FOLDER [RUNS [SEED]]
set -euo pipefail
app=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:?usage: run_spherical_fuzz.sh OUTPUT_FOLDER [RUNS [SEED]]}
runs=${2:-40000}
seed=${3:-1}

cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
  echo "clang++ is missing (tools/install-deps.sh installs it)" >&2
  exit 1
fi

mkdir -p "$out"
sources=("$app/fuzz/spherical_fuzz.cpp" "$app"/src/spherical/*.cpp)
flags=(-std=c++20 -O1 -g -Wall -Wextra -Werror -I"$app/src/spherical" -I"$app/tests"
       -fno-omit-frame-pointer -fno-sanitize-recover=all)
"$cxx" "${flags[@]}" -fsanitize=address,undefined -DSRL_FUZZ_SEED_WRITER "${sources[@]}" -o "$out/spherical_seeds"
"$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined "${sources[@]}" -o "$out/spherical_fuzz"

# Fresh folders each run; what the fuzzer finds lands in corpus/, a failing input in crash-*.
rm -rf "$out/seeds" "$out/corpus" "$out/regressions"
mkdir -p "$out/seeds" "$out/corpus" "$out/regressions"
shopt -s nullglob
"$out/spherical_seeds" "$out/seeds" "$out/regressions" "$app"/fuzz/corpus/*.hex
cd "$out"
regressions=(regressions/*)
if [ ${#regressions[@]} -gt 0 ]; then
  echo "== replaying ${#regressions[@]} inputs that once failed"
  ./spherical_fuzz "${regressions[@]}"
fi
echo "== fuzzing: $runs runs, seed $seed"
exec ./spherical_fuzz -seed="$seed" -runs="$runs" -reload=0 -timeout=10 -max_len=8192 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" corpus seeds regressions
