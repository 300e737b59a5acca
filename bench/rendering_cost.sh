#!/usr/bin/env bash
# What line rendering costs: builds each ROM as a generated game twice
# (Release), once as it ships and once with TINPLATE_BENCH_SKIP_RENDERING,
# which turns the pixel output of the picture unit into no-ops (its timing
# still runs), times --benchmark runs of both and prints the medians and the
# share of the run that rendering takes. --benchmark already skips the ARGB
# conversion, so the two builds differ in line rendering only.
#
#   bench/rendering_cost.sh [RUNS]
#
# RUNS    runs per game and build, default 5; the median is reported
# Environment: BUILD_DIR (default <project>/build-rendering-cost; the two
# builds go to its rendering/ and skipped/), MODEL (auto, dmg or cgb; default:
# each ROM's own, below), JOBS (build jobs, default all cores),
# TINPLATE_TEST_ROMS (default <project>/../shared/roms), MEASURE (time or
# instructions, see run_rate.sh; with instructions one run is made).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
roms=${TINPLATE_TEST_ROMS:-$root/../shared/roms}
runs=${1:-5}
build=${BUILD_DIR:-$root/build-rendering-cost}

if [[ ! $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "RUNS must be a positive number" >&2
  exit 1
fi
# shellcheck source=bench/run_rate.sh
source "$root/bench/run_rate.sh"
[[ $measure == instructions ]] && runs=1

# ROM, frames per run and model (ROM names hold spaces, hence the bars). The
# two games run their title and attract screens in CGB mode (objects on many
# lines; Rebound in double speed); the cpu_instrs ROM, CGB-capable by its
# header, runs on the DMG and draws its text screen while the CPU works.
benches=(
  "homebrew/tobutobugirl-dx/tobudx.gb|3000|auto"
  "homebrew/rebound/Rebound.gbc|3000|auto"
  "blargg/cpu_instrs/individual/09-op r,r.gb|1500|dmg"
)

rom_list=""
for bench in "${benches[@]}"; do
  rom=$roms/${bench%%|*}
  if [[ ! -f $rom ]]; then
    echo "ROM not found: $rom" >&2
    exit 1
  fi
  rom_list+="${rom_list:+;}$(cd "$(dirname "$rom")" && pwd)/$(basename "$rom")"
done

# The target name the build gives a ROM of TINPLATE_GAME_ROMS: its stem, with
# every character outside [A-Za-z0-9_-] replaced.
target_of() {
  local name
  name=$(basename "$1")
  printf '%s' "${name%.*}" | tr -c 'A-Za-z0-9_-' '_'
}

for form in rendering skipped; do
  flags=""
  [[ $form == skipped ]] && flags=-DTINPLATE_BENCH_SKIP_RENDERING
  cmake -S "$root" -B "$build/$form" -DCMAKE_BUILD_TYPE=Release -DTINPLATE_BUILD_TESTS=OFF \
    -DTINPLATE_INTERPRETER_ONLY=OFF "-DCMAKE_CXX_FLAGS=$flags" "-DTINPLATE_GAME_ROMS=$rom_list" >/dev/null
  targets=()
  for bench in "${benches[@]}"; do targets+=("$(target_of "${bench%%|*}")"); done
  cmake --build "$build/$form" -j"${JOBS:-$(nproc)}" --target "${targets[@]}" >/dev/null
done

save_dir=$(mktemp -d)
trap 'rm -rf "$save_dir"' EXIT

# Median rate of RUNS --benchmark runs of one game.
median_fps() {
  local game=$1 rom=$2 frames=$3 model=$4 rates=() run
  for ((run = 1; run <= runs; run++)); do
    rates+=("$(rate_of_run "$game" "$rom" "$frames" "$model" "$save_dir")")
  done
  printf '%s\n' "${rates[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

if [[ $measure == instructions ]]; then
  echo "Release, generated, --benchmark, frames per billion host instructions (valgrind)"
else
  echo "Release, generated, --benchmark, fps over CPU time, median of $runs runs"
fi
printf '%-36s %6s %7s %15s %15s %7s\n' "ROM" "model" "frames" "rendering $rate_unit" "skipped $rate_unit" "loss"
for bench in "${benches[@]}"; do
  IFS='|' read -r path frames model <<<"$bench"
  model=${MODEL:-$model}
  rom=$roms/$path
  target=$(target_of "$path")
  rendering=$(median_fps "$build/rendering/games/$target" "$rom" "$frames" "$model")
  skipped=$(median_fps "$build/skipped/games/$target" "$rom" "$frames" "$model")
  loss=$(awk -v r="$rendering" -v s="$skipped" 'BEGIN { printf "%.1f%%", (1 - r / s) * 100 }')
  printf '%-36s %6s %7s %15s %15s %7s\n' "$(basename "$path")" "$model" "$frames" "$rendering" "$skipped" "$loss"
done
