#!/usr/bin/env bash
# Builds the 360° box editor's fuzz target with clang's libFuzzer (address and undefined-behaviour
# sanitizers), writes its seed corpus and fuzzes for a bounded time.
# Usage: run_spherical_fuzz.sh OUTPUT_FOLDER [SECONDS]
set -euo pipefail
app=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:?usage: run_spherical_fuzz.sh OUTPUT_FOLDER [SECONDS]}
seconds=${2:-60}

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

# A fresh corpus each run; what it finds lands in corpus/, a failing input in crash-*.
rm -rf "$out/seeds" "$out/corpus"
mkdir -p "$out/seeds" "$out/corpus"
"$out/spherical_seeds" "$out/seeds"
cd "$out"
exec ./spherical_fuzz -max_total_time="$seconds" -timeout=10 -max_len=8192 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$out/" corpus seeds
