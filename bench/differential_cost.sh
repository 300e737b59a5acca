#!/usr/bin/env bash
# What a differential run costs per lockstep step: builds the homebrew games
# and cpu_instrs as generated games (Release) and runs each with --differential
# for STEPS and for twice as many steps, with the memory comparison and with
# --differential-no-memory; the difference of the two lengths is the cost of
# STEPS steps without the start-up. Prints host instructions per step
# (MEASURE=instructions, valgrind) or nanoseconds of CPU time per step
# (MEASURE=time, the default, median of RUNS runs).
#
#   bench/differential_cost.sh [RUNS]
#
# Environment: BUILD_DIR (default <project>/build-differential-cost), JOBS
# (build jobs, default all cores), STEPS (default 200000), TINPLATE_TEST_ROMS
# (default <project>/../shared/roms), MEASURE (time or instructions).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
roms=${TINPLATE_TEST_ROMS:-$root/../shared/roms}
runs=${1:-3}
build=${BUILD_DIR:-$root/build-differential-cost}
steps=${STEPS:-200000}

if [[ ! $runs =~ ^[1-9][0-9]*$ ]] || [[ ! $steps =~ ^[1-9][0-9]*$ ]]; then
  echo "RUNS and STEPS must be positive numbers" >&2
  exit 1
fi
# shellcheck source=bench/run_rate.sh
source "$root/bench/run_rate.sh"
unit="ns/step"
[[ $measure == instructions ]] && unit="instr/step" && runs=1

games=("homebrew/tobutobugirl-dx/tobudx.gb" "homebrew/rebound/Rebound.gbc" "blargg/cpu_instrs/cpu_instrs.gb")
game_roms "$roms" "${games[@]}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTINPLATE_BUILD_TESTS=OFF -DTINPLATE_INTERPRETER_ONLY=OFF \
  "-DTINPLATE_GAME_ROMS=$rom_list" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target "${targets[@]}" >/dev/null

# cost GAME ROM STEPS [OPTION...]: host instructions, or CPU nanoseconds, of one run.
cost() {
  local game=$1 rom=$2 n=$3 t TIMEFORMAT='%U %S'
  shift 3
  local args=(--rom "$rom" --differential "$n" --differential-log 0 "$@")
  if [[ $measure == instructions ]]; then
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$game" "${args[@]}" 2>&1 >/dev/null |
      sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
  else
    t=$({ time "$game" "${args[@]}" >/dev/null 2>&1; } 2>&1)
    awk -v t="$t" 'BEGIN { split(t, s, " "); printf "%.0f\n", (s[1] + s[2]) * 1e9 }'
  fi
}

# per_step GAME ROM [OPTION...]: the median over the runs of the cost of STEPS steps, per step.
per_step() {
  local values=() run short long
  for ((run = 1; run <= runs; run++)); do
    short=$(cost "$1" "$2" "$steps" "${@:3}")
    long=$(cost "$1" "$2" $((2 * steps)) "${@:3}")
    values+=("$(awk -v a="$short" -v b="$long" -v n="$steps" 'BEGIN { printf "%.0f", (b - a) / n }')")
  done
  printf '%s\n' "${values[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

echo "Release, generated, --differential, $steps steps measured, $unit"
printf '%-16s %14s %14s %10s\n' "ROM" "memory" "no memory" "memory %"
for i in "${!games[@]}"; do
  rom=$roms/${games[$i]}
  game=$build/games/${targets[$i]}
  with=$(per_step "$game" "$rom")
  without=$(per_step "$game" "$rom" --differential-no-memory)
  share=$(awk -v a="$with" -v n="$without" 'BEGIN { printf "%.1f%%", (a - n) / a * 100 }')
  printf '%-16s %14s %14s %10s\n' "$(basename "$rom")" "$with" "$without" "$share"
done
