#!/usr/bin/env bash
# Generated code against the interpreter: builds each ROM both as a generated
# game and as an interpreter-only game (Release), times --benchmark runs of
# each over a fixed number of frames and prints the medians and their ratio.
#
#   bench/generated_vs_interpreter.sh [RUNS]
#
# RUNS    runs per game, default 5; the median is reported
# Environment: BUILD_DIR (default <project>/build-bench-compare; the two builds
# go to its generated/ and interpreter/), MODEL (auto, dmg or cgb; default
# auto), TINPLATE_TEST_ROMS (default <project>/../shared/roms).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
roms=${TINPLATE_TEST_ROMS:-$root/../shared/roms}
runs=${1:-5}
model=${MODEL:-auto}
build=${BUILD_DIR:-$root/build-bench-compare}

if [[ ! $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "RUNS must be a positive number" >&2
  exit 1
fi

# ROM and frames per run. cpu_instrs keeps the CPU busy for its first ~1,770
# frames; the two games run their title and attract screens.
benches=(
  "blargg/cpu_instrs/cpu_instrs.gb 1500"
  "homebrew/tobutobugirl-dx/tobudx.gb 3000"
  "homebrew/rebound/Rebound.gbc 3000"
)

rom_list=""
for bench in "${benches[@]}"; do
  rom=$roms/${bench%% *}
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

for form in generated interpreter; do
  only=OFF
  [[ $form == interpreter ]] && only=ON
  cmake -S "$root" -B "$build/$form" -DCMAKE_BUILD_TYPE=Release -DTINPLATE_BUILD_TESTS=OFF \
    "-DTINPLATE_INTERPRETER_ONLY=$only" "-DTINPLATE_GAME_ROMS=$rom_list" >/dev/null
  targets=()
  for bench in "${benches[@]}"; do targets+=("$(target_of "${bench%% *}")"); done
  cmake --build "$build/$form" -j"$(nproc)" --target "${targets[@]}" >/dev/null
done

save_dir=$(mktemp -d)
trap 'rm -rf "$save_dir"' EXIT

# Median fps of RUNS --benchmark runs of one game.
median_fps() {
  local game=$1 rom=$2 frames=$3 rates=() run start end
  for ((run = 1; run <= runs; run++)); do
    rm -rf "${save_dir:?}"/*
    start=$(date +%s%N)
    "$game" --rom "$rom" --benchmark --limit-frames "$frames" --model "$model" --save-dir "$save_dir" \
      >/dev/null 2>&1
    end=$(date +%s%N)
    rates+=("$(awk -v f="$frames" -v ns=$((end - start)) 'BEGIN { printf "%.1f", f * 1e9 / ns }')")
  done
  printf '%s\n' "${rates[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "Release, --benchmark, model $model, median of $runs runs"
printf '%-36s %7s %14s %14s %7s\n' "ROM" "frames" "generated fps" "interp fps" "ratio"
for bench in "${benches[@]}"; do
  path=${bench%% *}
  frames=${bench##* }
  rom=$roms/$path
  target=$(target_of "$path")
  generated=$(median_fps "$build/generated/games/$target" "$rom" "$frames")
  interpreted=$(median_fps "$build/interpreter/games/$target" "$rom" "$frames")
  ratio=$(awk -v g="$generated" -v i="$interpreted" 'BEGIN { printf "%.2fx", g / i }')
  printf '%-36s %7s %14s %14s %7s\n' "$(basename "$path")" "$frames" "$generated" "$interpreted" "$ratio"
done
