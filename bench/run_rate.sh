# The rate of one --benchmark run of a game, sourced by the benchmarks.
#
# MEASURE=time (the default): fps over the run's CPU time (user and system); on
# a shared machine other work stretches the wall time of a run far more than
# its CPU time. MEASURE=instructions: frames per billion host instructions,
# counted by valgrind; where CPU time swings from run to run, as on a shared
# virtual machine, only this gives a steady figure, and as the machine is
# deterministic one run is enough.

measure=${MEASURE:-time}
case $measure in
time) rate_unit=fps ;;
instructions)
  command -v valgrind >/dev/null || { echo "MEASURE=instructions needs valgrind" >&2; exit 1; }
  rate_unit=fpGi ;;
*)
  echo "MEASURE must be time or instructions" >&2
  exit 1 ;;
esac

# rate_of_run GAME ROM FRAMES MODEL SAVE_DIR [MODE...]: prints the rate, one
# decimal. MODE: the run-mode options, --benchmark when none are given.
rate_of_run() {
  local game=$1 rom=$2 frames=$3 model=$4 save_dir=$5 cpu count TIMEFORMAT='%U %S'
  shift 5
  local mode=("$@")
  [[ ${#mode[@]} -eq 0 ]] && mode=(--benchmark)
  local args=(--rom "$rom" "${mode[@]}" --limit-frames "$frames" --model "$model" --save-dir "$save_dir")
  rm -rf "${save_dir:?}"/*
  if [[ $measure == instructions ]]; then
    count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$game" "${args[@]}" 2>&1 >/dev/null |
      sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')
    awk -v f="$frames" -v n="$count" 'BEGIN { printf "%.1f\n", f * 1e9 / n }'
  else
    cpu=$({ time "$game" "${args[@]}" >/dev/null 2>&1; } 2>&1)
    awk -v f="$frames" -v t="$cpu" 'BEGIN { split(t, s, " "); printf "%.1f\n", f / (s[1] + s[2]) }'
  fi
}

# game_roms ROOT PATH...: for ROMs under ROOT, sets rom_list (absolute paths
# for TINPLATE_GAME_ROMS) and targets (the games' target names); a missing ROM
# ends the script.
game_roms() {
  local root=$1 path rom name
  shift
  rom_list=""
  targets=()
  for path in "$@"; do
    rom=$root/$path
    [[ -f $rom ]] || { echo "ROM not found: $rom" >&2; exit 1; }
    rom_list+="${rom_list:+;}$(cd "$(dirname "$rom")" && pwd)/$(basename "$rom")"
    name=$(basename "$path")
    targets+=("$(printf '%s' "${name%.*}" | tr -c 'A-Za-z0-9_-' '_')")
  done
}
