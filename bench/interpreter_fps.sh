#!/usr/bin/env bash
# Interpreter speed: builds a test ROM as an interpreter-only game (Release) and
# times --benchmark runs over a fixed number of frames. Prints figures only.
#
#   bench/interpreter_fps.sh [ROM] [FRAMES] [RUNS]
#
# ROM     default: blargg's combined cpu_instrs, which keeps the CPU busy for its
#         first ~1,770 frames (it runs in CGB double speed under --model auto)
#         and runs its tests from WRAM, so a generated build of it runs them in
#         the interpreter too
# FRAMES  frames per run, default 1500
# RUNS    runs, default 5; the median is reported
# Environment: BUILD_DIR (default <project>/build-bench, or
# <project>/build-bench-generated for FORM=generated), MODEL (auto, dmg or cgb;
# default auto), TINPLATE_TEST_ROMS (default <project>/../shared/roms), FORM
# (interpreter or generated: the game with translated code, whose code in RAM
# falls back to the interpreter; default interpreter), MEASURE (time or
# instructions, see run_rate.sh; with instructions one run is made and the host
# instructions per frame are printed too).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
roms=${TINPLATE_TEST_ROMS:-$root/../shared/roms}
rom=${1:-$roms/blargg/cpu_instrs/cpu_instrs.gb}
frames=${2:-1500}
runs=${3:-5}
model=${MODEL:-auto}
form=${FORM:-interpreter}
case $form in
interpreter) interpreter_only=ON build=${BUILD_DIR:-$root/build-bench} ;;
generated) interpreter_only=OFF build=${BUILD_DIR:-$root/build-bench-generated} ;;
*)
  echo "FORM must be interpreter or generated" >&2
  exit 1 ;;
esac
# shellcheck source=bench/run_rate.sh
source "$root/bench/run_rate.sh"

if [[ ! -f $rom ]]; then
  echo "ROM not found: $rom" >&2
  exit 1
fi
if [[ ! $frames =~ ^[1-9][0-9]*$ || ! $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "FRAMES and RUNS must be positive numbers" >&2
  exit 1
fi
rom=$(cd "$(dirname "$rom")" && pwd)/$(basename "$rom")
[[ $measure == instructions ]] && runs=1

# The target name the build gives a ROM of TINPLATE_GAME_ROMS: its stem, with
# every character outside [A-Za-z0-9_-] replaced.
name=$(basename "$rom")
stem=$(printf '%s' "${name%.*}" | tr -c 'A-Za-z0-9_-' '_')

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTINPLATE_BUILD_TESTS=OFF \
  "-DTINPLATE_INTERPRETER_ONLY=$interpreter_only" -DTINPLATE_GAME_ENTRIES_DIR= "-DTINPLATE_GAME_ROMS=$rom" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "$stem" >/dev/null
game=$build/games/$stem

save_dir=$(mktemp -d)
trap 'rm -rf "$save_dir"' EXIT

if [[ $form == interpreter ]]; then
  echo "ROM: $name (interpreter only, Release, --benchmark, model $model)"
else
  echo "ROM: $name (generated, Release, --benchmark, model $model)"
fi
echo "frames per run: $frames"
rates=()
for ((run = 1; run <= runs; run++)); do
  rate=$(rate_of_run "$game" "$rom" "$frames" "$model" "$save_dir")
  echo "run $run: $rate $rate_unit"
  rates+=("$rate")
done
median=$(printf '%s\n' "${rates[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "median: $median $rate_unit"
if [[ $measure == instructions ]]; then
  awk -v r="$median" 'BEGIN { printf "host instructions per frame: %.0f k\n", 1e6 / r }'
fi
