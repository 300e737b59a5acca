#!/usr/bin/env bash
# Generated code against the interpreter, with and without a profile.
#
#   bench/generated_vs_interpreter.sh [RUNS]
#
# Builds each ROM three ways (Release): interpreter-only, generated from the
# static analysis alone, and generated again with the entry trace of a run of
# the first generated game fed back (TINPLATE_GAME_ENTRIES_DIR). Times
# --benchmark runs of each over the same frames and prints the median fps (over
# the runs' CPU time), the ratios to the interpreter and the share of executed
# instructions that ran in generated code.
#
# The share: a run with --report-interpreter-hotspots prints
# interpreter_instructions on its "[INTERP] Summary" line. In the
# interpreter-only game every instruction runs in the interpreter, so its count
# over the same frames is the total (the machine is deterministic and both
# forms behave identically); share = 1 - generated game's count / that total.
# "RAM" is the part of the profiled game's interpreted instructions whose
# interpreter run was entered at 8000-FFFF (code in WRAM or HRAM), from its
# fallback sites.
#
# RUNS    runs per game and form, default 5; the median is reported
# Environment: BUILD_DIR (default <project>/build-bench-compare; the builds go
# to its interpreter/, generated/ and profiled/, the profiles to entries/),
# MODEL (auto, dmg or cgb; default auto), TINPLATE_TEST_ROMS (default
# <project>/../shared/roms), JOBS (build jobs, default nproc), MEASURE (time
# or instructions, see run_rate.sh; with instructions one run is made),
# BENCHES (other ROMs: "path frames note" entries separated by ';', the path
# under TINPLATE_TEST_ROMS, "-" for no note).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
roms=${TINPLATE_TEST_ROMS:-$root/../shared/roms}
runs=${1:-5}
model=${MODEL:-auto}
build=${BUILD_DIR:-$root/build-bench-compare}
jobs=${JOBS:-$(nproc)}

if [[ ! $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "RUNS must be a positive number" >&2
  exit 1
fi
# shellcheck source=bench/run_rate.sh
source "$root/bench/run_rate.sh"
[[ $measure == instructions ]] && runs=1

# ROM, frames per run, and a note for the table ("-" for none). The two games
# run their title and attract screens; cgb-acid2 draws its test picture from
# ROM code, going on between its interrupt stages through JP HL. blargg's ROMs
# copy their tests to WRAM (the conformance table shows it for each), so
# cpu_instrs shows the interpreter's speed there, not generated code's.
benches=(
  "homebrew/rebound/Rebound.gbc 3000 -"
  "homebrew/tobutobugirl-dx/tobudx.gb 3000 -"
  "acid2/cgb-acid2/cgb-acid2.gbc 3000 -"
  "blargg/cpu_instrs/cpu_instrs.gb 1500 runs-from-RAM"
)
if [[ -n ${BENCHES:-} ]]; then IFS=';' read -r -a benches <<<"$BENCHES"; fi

rom_list=""
targets=()
for bench in "${benches[@]}"; do
  read -r path _ _ <<<"$bench"
  rom=$roms/$path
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
for bench in "${benches[@]}"; do targets+=("$(target_of "${bench%% *}")"); done

# build FORM [cmake options...]
build_form() {
  local form=$1
  shift
  cmake -S "$root" -B "$build/$form" -DCMAKE_BUILD_TYPE=Release -DTINPLATE_BUILD_TESTS=OFF \
    "-DTINPLATE_GAME_ROMS=$rom_list" "$@" >/dev/null
  cmake --build "$build/$form" -j"$jobs" --target "${targets[@]}" >/dev/null
}

echo "building interpreter-only and generated games" >&2
build_form interpreter -DTINPLATE_INTERPRETER_ONLY=ON
build_form generated -DTINPLATE_INTERPRETER_ONLY=OFF -DTINPLATE_GAME_ENTRIES_DIR=

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
save_dir=$work/save
mkdir -p "$save_dir"

# run GAME ROM FRAMES [options...]: one --benchmark run, output discarded.
run() {
  local game=$1 rom=$2 frames=$3
  shift 3
  rm -rf "${save_dir:?}"/*
  "$game" --rom "$rom" --benchmark --limit-frames "$frames" --model "$model" --save-dir "$save_dir" "$@"
}

# Pass 1: the entry trace of each generated game over the frames it is timed
# on, made unique while it is written (a fifo keeps the raw trace off disk;
# the script holds it open for writing too, so the reader ends even when the
# game never opens it).
entries=$build/entries
rm -rf "$entries"
mkdir -p "$entries"
for bench in "${benches[@]}"; do
  read -r path frames _ <<<"$bench"
  target=$(target_of "$path")
  echo "tracing $target" >&2
  fifo=$work/trace.fifo
  mkfifo "$fifo"
  awk '!seen[$0]++' <"$fifo" | sort >"$entries/$target.entries" &
  reader=$!
  exec 3>"$fifo"
  run "$build/generated/games/$target" "$roms/$path" "$frames" --trace-entries "$fifo" >/dev/null 2>&1
  exec 3>&-
  wait "$reader"
  rm -f "$fifo"
done

# Pass 2: the generated games again, with the profiles.
echo "building profiled games" >&2
build_form profiled -DTINPLATE_INTERPRETER_ONLY=OFF "-DTINPLATE_GAME_ENTRIES_DIR=$entries"

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The interpreter report of one run (standard error), in a file.
report() {
  local game=$1 rom=$2 frames=$3 out=$4
  run "$game" "$rom" "$frames" --report-interpreter-hotspots >/dev/null 2>"$out"
}

interpreted_count() {
  sed -n 's/.*\[INTERP\] Summary:.* interpreter_instructions=\([0-9]*\).*/\1/p' "$1" | head -n 1 | grep . ||
    echo 0
}

# Share of generated execution: 1 - interpreted / total, one decimal.
share() {
  awk -v i="$1" -v t="$2" 'BEGIN { if (t == 0) print "-"; else printf "%.1f%%", 100 * (1 - i / t) }'
}

# Part of the interpreted instructions whose run was entered in RAM.
ram_part() {
  awk '/\[INTERP\] Fallback site #/ {
         split($5, where, ":"); n = $0; sub(/.* instructions=/, "", n); sub(/ .*/, "", n)
         if (where[2] ~ /^[89A-F]/) ram += n; else rom += n
       }
       END { if (ram + rom == 0) print "-"; else printf "%.1f%%", 100 * ram / (ram + rom) }' "$1"
}

if [[ $measure == instructions ]]; then
  echo "Release, --benchmark, model $model, frames per billion host instructions (valgrind); ratios against the interpreter-only game"
else
  echo "Release, --benchmark, model $model, fps over CPU time, median of $runs runs; ratios against the interpreter-only game"
fi
printf '%-22s %6s %9s %9s %9s %7s %7s %8s %8s %6s  %s\n' "ROM" "frames" "interp" "gen" "gen+prof" \
  "gen/i" "prof/i" "share" "share+p" "RAM" "note"
printf '%-22s %6s %9s %9s %9s %7s %7s %8s %8s %6s\n' "" "" "$rate_unit" "$rate_unit" "$rate_unit" "" "" "gen" "gen+prof" "+prof"
for bench in "${benches[@]}"; do
  read -r path frames note <<<"$bench"
  rom=$roms/$path
  target=$(target_of "$path")
  # The forms take turns, so a slow spell of the machine hits all three alike.
  rm -f "$work"/fps-*
  for ((i = 1; i <= runs; i++)); do
    for form in interpreter generated profiled; do
      rate_of_run "$build/$form/games/$target" "$rom" "$frames" "$model" "$save_dir" >>"$work/fps-$form"
    done
  done
  interp=$(median <"$work/fps-interpreter")
  gen=$(median <"$work/fps-generated")
  prof=$(median <"$work/fps-profiled")
  for form in interpreter generated profiled; do
    report "$build/$form/games/$target" "$rom" "$frames" "$work/report-$form.txt"
  done
  total=$(interpreted_count "$work/report-interpreter.txt")
  gen_share=$(share "$(interpreted_count "$work/report-generated.txt")" "$total")
  prof_share=$(share "$(interpreted_count "$work/report-profiled.txt")" "$total")
  ram=$(ram_part "$work/report-profiled.txt")
  [[ $note == - ]] && note=""
  printf '%-22s %6s %9s %9s %9s %7s %7s %8s %8s %6s  %s\n' "$(basename "$path" | cut -c1-22)" "$frames" \
    "$interp" "$gen" "$prof" \
    "$(awk -v g="$gen" -v i="$interp" 'BEGIN { printf "%.2fx", g / i }')" \
    "$(awk -v g="$prof" -v i="$interp" 'BEGIN { printf "%.2fx", g / i }')" \
    "$gen_share" "$prof_share" "$ram" "${note//-/ }"
done
echo "profiles: $entries (unique entry-trace lines per game: $(wc -l "$entries"/*.entries | tail -n 1 | awk '{ print $1 }') in all)"
