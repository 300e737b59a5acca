#!/usr/bin/env bash
# Interpreter speed: builds a test ROM as an interpreter-only game (Release) and
# times --benchmark runs over a fixed number of frames. Prints figures only.
#
#   bench/interpreter_fps.sh [ROM] [FRAMES] [RUNS]
#
# ROM     default: blargg's combined cpu_instrs, which keeps the CPU busy for its
#         first ~1,770 frames (it runs in CGB double speed under --model auto)
# FRAMES  frames per run, default 1500
# RUNS    runs, default 5; the median is reported
# Environment: BUILD_DIR (default <project>/build-bench), MODEL (auto, dmg or
# cgb; default auto), TINPLATE_TEST_ROMS (default <project>/../shared/roms).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
roms=${TINPLATE_TEST_ROMS:-$root/../shared/roms}
rom=${1:-$roms/blargg/cpu_instrs/cpu_instrs.gb}
frames=${2:-1500}
runs=${3:-5}
model=${MODEL:-auto}
build=${BUILD_DIR:-$root/build-bench}

if [[ ! -f $rom ]]; then
  echo "ROM not found: $rom" >&2
  exit 1
fi
if [[ ! $frames =~ ^[1-9][0-9]*$ || ! $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "FRAMES and RUNS must be positive numbers" >&2
  exit 1
fi
rom=$(cd "$(dirname "$rom")" && pwd)/$(basename "$rom")

# The target name the build gives a ROM of TINPLATE_GAME_ROMS: its stem, with
# every character outside [A-Za-z0-9_-] replaced.
name=$(basename "$rom")
stem=$(printf '%s' "${name%.*}" | tr -c 'A-Za-z0-9_-' '_')

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTINPLATE_BUILD_TESTS=OFF \
  -DTINPLATE_INTERPRETER_ONLY=ON "-DTINPLATE_GAME_ROMS=$rom" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "$stem" >/dev/null
game=$build/games/$stem

save_dir=$(mktemp -d)
trap 'rm -rf "$save_dir"' EXIT

echo "ROM: $name (interpreter only, Release, --benchmark, model $model)"
echo "frames per run: $frames"
rates=()
for ((run = 1; run <= runs; run++)); do
  start=$(date +%s%N)
  "$game" --rom "$rom" --benchmark --limit-frames "$frames" --model "$model" --save-dir "$save_dir" \
    >/dev/null 2>&1
  end=$(date +%s%N)
  rate=$(awk -v f="$frames" -v ns=$((end - start)) 'BEGIN { printf "%.1f", f * 1e9 / ns }')
  seconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
  echo "run $run: $rate fps ($seconds s)"
  rates+=("$rate")
done
median=$(printf '%s\n' "${rates[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "median: $median fps"
