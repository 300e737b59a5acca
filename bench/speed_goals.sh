#!/usr/bin/env bash
# The four speed goals' figures in one table.
#
#   bench/speed_goals.sh
#
# 1. Host instructions per emulated frame (valgrind, --benchmark) of the
#    generated and the interpreter-only game on Rebound and tobudx, against
#    the interpreter-only build (3 times cheaper) and a peer interpreter's
#    figure (a third of it).
# 2. The interpreter on blargg's cpu_instrs, which runs from WRAM: the
#    interpreter-only game, and the generated one, where it is the fallback.
# 3. The share of executed instructions in generated code on both games,
#    from the static analysis alone and with a profile fed back.
# 4. An interactive run of each generated game at real speed under Xvfb
#    (SDL_AUDIODRIVER=dummy): CPU time of the game's main thread (emulation,
#    pacing and the GL calls it makes) as a share of one core, with the
#    renderer's threads (Mesa's llvmpipe) and the other threads (audio, SDL)
#    apart, from /proc/PID/task/*/schedstat over the measured seconds; where
#    perf can sample, the main thread's time split by where it ran (the
#    game's code; sleeps and clock reads; GL and X work, waking the
#    renderer's threads included; the rest), and the main thread's share
#    without its GL and X part.
#
# Goals 1 to 3 come from bench/generated_vs_interpreter.sh with
# MEASURE=instructions (one run each; its table is printed first).
#
# Environment: BUILD_DIR (default <project>/build-speed-goals), GAME_FRAMES
# (default 10000), CPU_FRAMES (default 1500: cpu_instrs works its tests in
# those), MEASURE_SECONDS (measured seconds of each interactive run, default
# 20, after WARMUP seconds, default 3), TINPLATE_TEST_ROMS (default
# <project>/../shared/roms), JOBS, MODEL (as generated_vs_interpreter.sh).
# INTERACTIVE_ONLY=1 skips goals 1 to 3 and uses games already built in
# BUILD_DIR/generated; TABLE=file takes goals 1 to 3 from a saved output of
# an earlier run instead of measuring them again.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
roms=${TINPLATE_TEST_ROMS:-$root/../shared/roms}
build=${BUILD_DIR:-$root/build-speed-goals}
game_frames=${GAME_FRAMES:-10000}
cpu_frames=${CPU_FRAMES:-1500}
seconds=${MEASURE_SECONDS:-20}
warmup=${WARMUP:-3}
for n in "$game_frames" "$cpu_frames" "$seconds" "$warmup"; do
  if [[ ! $n =~ ^[0-9]+$ || $n -eq 0 ]]; then
    echo "GAME_FRAMES, CPU_FRAMES, MEASURE_SECONDS and WARMUP must be positive numbers" >&2
    exit 1
  fi
done

games=("homebrew/rebound/Rebound.gbc" "homebrew/tobutobugirl-dx/tobudx.gb")
cpu_rom="blargg/cpu_instrs/cpu_instrs.gb"
# The peer interpreter's host instructions per frame on the same ROM files, measured once.
declare -A peer=([Rebound.gbc]=1943 [tobudx.gb]=1738 [cpu_instrs.gb]=2624)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

target_of() {
  local name
  name=$(basename "$1")
  printf '%s' "${name%.*}" | tr -c 'A-Za-z0-9_-' '_'
}

if [[ -n ${TABLE:-} ]]; then
  cp "$TABLE" "$work/table.txt"
elif [[ ${INTERACTIVE_ONLY:-0} != 1 ]]; then
  BENCHES="${games[0]} $game_frames -;${games[1]} $game_frames -;$cpu_rom $cpu_frames runs-from-RAM" \
    MEASURE=instructions BUILD_DIR=$build "$root/bench/generated_vs_interpreter.sh" | tee "$work/table.txt"
  echo
fi

# row ROM FIELD: a field of generated_vs_interpreter.sh's row for the ROM
# (3 interp, 4 gen, 5 gen+prof in frames per billion instructions; 8, 9 the shares).
row() {
  awk -v name="$(basename "$1" | cut -c1-22)" -v f="$2" '$1 == name { print $f; exit }' "$work/table.txt" 2>/dev/null
}
# Thousands of host instructions per frame from frames per billion.
per_frame() { awk -v r="$1" 'BEGIN { if (r == "" || r == 0) print "-"; else printf "%.0f", 1e6 / r }'; }

# CPU nanoseconds of each thread of PID: "tid name ns" lines.
threads_of() {
  local pid=$1 task tid comm ns
  for task in /proc/"$pid"/task/*; do
    tid=${task##*/}
    comm=$(tr ' ' '_' <"$task/comm" 2>/dev/null) || continue
    read -r ns _ <"$task/schedstat" 2>/dev/null || continue
    echo "$tid $comm $ns"
  done
}

# Whether perf can sample a thread here (it splits the main thread's time by library).
perf_usable() { command -v perf >/dev/null && perf record -e cpu-clock -o /dev/null -- true >/dev/null 2>&1; }

# interactive GAME ROM: prints "main renderer other game pacing driver rest":
# the first three as shares of one core in percent, the last four the main
# thread's split in percent of its samples (below), "-" without perf.
interactive() {
  local game=$1 rom=$2 pidfile=$work/pid save=$work/save-interactive frames
  rm -rf "$save" "$pidfile"
  mkdir -p "$save"
  frames=$(((warmup + seconds + 10) * 60))
  SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1024x768x24" \
    bash -c 'echo $$ >"$0"; exec "$@"' "$pidfile" "$game" --rom "$rom" --save-dir "$save" --limit-frames "$frames" \
    >"$work/interactive.log" 2>&1 &
  local runner=$!
  for _ in $(seq 100); do [[ -s $pidfile ]] && break; sleep 0.1; done
  local pid
  pid=$(<"$pidfile")
  sleep "$warmup"
  threads_of "$pid" >"$work/before"
  local start end split="- - - -"
  start=$(date +%s%N)
  if [[ $perf == 1 ]]; then
    perf record -q -g -e cpu-clock -F 999 -t "$pid" -o "$work/perf.data" -- sleep "$seconds" >/dev/null 2>&1
  else
    sleep "$seconds"
  fi
  threads_of "$pid" >"$work/after"
  end=$(date +%s%N)
  kill -TERM "$pid" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  if [[ $perf == 1 ]]; then
    # Each sample by its stack: sleeps and clock reads are pacing; waking and
    # waiting for the renderer's threads, the X connection's writes and polls
    # and the GL and X libraries are the renderer's work done on this thread
    # (user stacks end early without frame pointers, so the kernel's frames
    # tell); a sample whose own frame is the game's code is the
    # game (emulation, presentation, pacing arithmetic); the rest is SDL,
    # libc, the menu layer and the kernel's other paths.
    split=$(perf script -i "$work/perf.data" -F ip,sym,dso 2>/dev/null |
      awk -v game="$(basename "$game")" '
        function finish() {
          if (!frames) return
          if (stack ~ /nanosleep|\[vdso\]/) pacing++
          else if (stack ~ /futex_(wake|wait)|pthread_cond_(signal|broadcast)|unix_stream_sendmsg|do_sys_poll|dri|gallium|libGL|glapi|X11|xcb|llvm|drm/) driver++
          else if (leaf ~ "/" game "\\)$|\\(" game "\\)$") own++
          else rest++
          frames = 0; stack = ""
        }
        NF == 0 { finish(); next }
        { if (!frames) leaf = $NF; frames++; stack = stack " " $0 }
        END { finish(); n = own + pacing + driver + rest
              if (n == 0) print "- - - -"
              else printf "%.0f %.0f %.0f %.0f\n", 100 * own / n, 100 * pacing / n, 100 * driver / n, 100 * rest / n }')
  fi
  # A thread born during the window counts from zero; one that ended in it is lost (none do).
  awk -v pid="$pid" -v wall=$((end - start)) -v where="$split" '
    NR == FNR { before[$1] = $3; next }
    { d = $3 - ($1 in before ? before[$1] : 0)
      if ($1 == pid) main += d; else if ($2 ~ /^llvmpipe/) renderer += d; else other += d }
    END { printf "%.1f %.1f %.1f %s\n", 100 * main / wall, 100 * renderer / wall, 100 * other / wall, where }' \
    "$work/before" "$work/after"
}

interactive_rows=()
perf=0
perf_usable && perf=1
if command -v xvfb-run >/dev/null; then
  for path in "${games[@]}"; do
    game=$build/generated/games/$(target_of "$path")
    if [[ ! -x $game ]]; then
      echo "no generated game at $game (run without INTERACTIVE_ONLY first)" >&2
      exit 1
    fi
    echo "interactive run of $(basename "$path"): ${warmup} s, then ${seconds} s measured" >&2
    interactive_rows+=("$(basename "$path") $(interactive "$game" "$roms/$path")")
  done
else
  echo "xvfb-run not found: goal 4 is not measured" >&2
fi

# check VALUE TARGET le|ge|lt: "yes", "no", or "-" without a value.
check() {
  awk -v v="$1" -v t="$2" -v op="$3" 'BEGIN {
    if (v == "-" || v == "") { print "-"; exit }
    ok = op == "le" ? v + 0 <= t + 0 : op == "lt" ? v + 0 < t + 0 : v + 0 >= t + 0
    print ok ? "yes" : "no" }'
}

printf '%-5s %-50s %12s %12s %5s\n' "goal" "figure" "measured" "target" "met"
if [[ -s $work/table.txt ]]; then
  for path in "${games[@]}"; do
    name=$(basename "$path")
    interp=$(per_frame "$(row "$path" 3)")
    gen=$(per_frame "$(row "$path" 4)")
    prof=$(per_frame "$(row "$path" 5)")
    ratio=$(awk -v i="$interp" -v g="$gen" 'BEGIN { if (g == "-" || g == 0) print "-"; else printf "%.2f", i / g }')
    third=$(awk -v p="${peer[$name]}" 'BEGIN { printf "%.0f", p / 3 }')
    printf '%-5s %-50s %12s %12s %5s\n' 1 "$name generated, k instructions/frame" "$gen" "<= $third" "$(check "$gen" "$third" le)"
    printf '%-5s %-50s %12s %12s %5s\n' 1 "$name interpreter-only / generated" "${ratio}x" ">= 3x" "$(check "$ratio" 3 ge)"
    printf '%-5s %-50s %12s %12s %5s\n' "" "$name interpreter-only, generated+profile" "$interp, $prof" "" ""
  done
  cpu_interp=$(per_frame "$(row "$cpu_rom" 3)")
  cpu_gen=$(per_frame "$(row "$cpu_rom" 4)")
  printf '%-5s %-50s %12s %12s %5s\n' 2 "cpu_instrs interpreter-only, k/frame" "$cpu_interp" "<= 1300" "$(check "$cpu_interp" 1300 le)"
  printf '%-5s %-50s %12s %12s %5s\n' 2 "cpu_instrs generated (fallback), k/frame" "$cpu_gen" "<= 1300" "$(check "$cpu_gen" 1300 le)"
  for path in "${games[@]}"; do
    name=$(basename "$path")
    share=$(row "$path" 8)
    share_p=$(row "$path" 9)
    printf '%-5s %-50s %12s %12s %5s\n' 3 "$name in generated code, no profile" "$share" ">= 95%" "$(check "${share%\%}" 95 ge)"
    printf '%-5s %-50s %12s %12s %5s\n' 3 "$name in generated code, with profile" "$share_p" ">= 99%" "$(check "${share_p%\%}" 99 ge)"
  done
fi
for r in "${interactive_rows[@]}"; do
  read -r name main renderer other game pacing driver rest <<<"$r"
  printf '%-5s %-50s %12s %12s %5s\n' 4 "$name main thread, % of one core" "$main%" "< 5%" "$(check "$main" 5 lt)"
  if [[ $game != - ]]; then
    own=$(awk -v m="$main" -v d="$driver" 'BEGIN { printf "%.1f", m * (100 - d) / 100 }')
    printf '%-5s %-50s %12s %12s %5s\n' "" "  of it: game / sleep+clock / GL+X / rest" "$game/$pacing/$driver/$rest%" "" ""
    printf '%-5s %-50s %12s %12s %5s\n' 4 "$name main thread without GL+X, % of core" "$own%" "< 5%" "$(check "$own" 5 lt)"
  fi
  printf '%-5s %-50s %12s %12s %5s\n' "" "$name renderer threads (llvmpipe), apart" "$renderer%" "" ""
  printf '%-5s %-50s %12s %12s %5s\n' "" "$name other threads (audio, Mesa, SDL)" "$other%" "" ""
done
