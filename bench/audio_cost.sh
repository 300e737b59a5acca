#!/usr/bin/env bash
# What the audio unit costs: builds the homebrew games as generated games
# (Release) and runs each headless (window, device and pacing off, the frame
# loop as players run it) with the audio unit and with --no-audio, and prints
# the rates and the share of the run that the audio unit takes. --benchmark
# turns the audio unit off, so both runs are --headless.
#
#   bench/audio_cost.sh [RUNS]
#
# RUNS    runs per game and mode, default 5; the median is reported
# Environment: BUILD_DIR (default <project>/build-audio-cost), JOBS (build
# jobs, default all cores), FRAMES (default 3000), TINPLATE_TEST_ROMS (default
# <project>/../shared/roms), MEASURE (time or instructions, see run_rate.sh;
# with instructions one run is made).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
roms=${TINPLATE_TEST_ROMS:-$root/../shared/roms}
runs=${1:-5}
build=${BUILD_DIR:-$root/build-audio-cost}
frames=${FRAMES:-3000}

if [[ ! $runs =~ ^[1-9][0-9]*$ ]] || [[ ! $frames =~ ^[1-9][0-9]*$ ]]; then
  echo "RUNS and FRAMES must be positive numbers" >&2
  exit 1
fi
# shellcheck source=bench/run_rate.sh
source "$root/bench/run_rate.sh"
[[ $measure == instructions ]] && runs=1

# Both games play music from their title screens on.
games=("homebrew/tobutobugirl-dx/tobudx.gb" "homebrew/rebound/Rebound.gbc")
game_roms "$roms" "${games[@]}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTINPLATE_BUILD_TESTS=OFF -DTINPLATE_INTERPRETER_ONLY=OFF \
  "-DTINPLATE_GAME_ROMS=$rom_list" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target "${targets[@]}" >/dev/null

save_dir=$(mktemp -d)
trap 'rm -rf "$save_dir"' EXIT

median_rate() {
  local rates=() run
  for ((run = 1; run <= runs; run++)); do rates+=("$(rate_of_run "$@")"); done
  printf '%s\n' "${rates[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

if [[ $measure == instructions ]]; then
  echo "Release, generated, --headless, frames per billion host instructions (valgrind)"
else
  echo "Release, generated, --headless, fps over CPU time, median of $runs runs"
fi
printf '%-20s %7s %15s %15s %7s\n' "ROM" "frames" "audio $rate_unit" "no audio $rate_unit" "cost"
for i in "${!games[@]}"; do
  rom=$roms/${games[$i]}
  game=$build/games/${targets[$i]}
  with=$(median_rate "$game" "$rom" "$frames" auto "$save_dir" --headless)
  without=$(median_rate "$game" "$rom" "$frames" auto "$save_dir" --headless --no-audio)
  cost=$(awk -v a="$with" -v n="$without" 'BEGIN { printf "%.1f%%", (n / a - 1) * 100 }')
  printf '%-20s %7s %15s %15s %7s\n' "$(basename "$rom")" "$frames" "$with" "$without" "$cost"
done
