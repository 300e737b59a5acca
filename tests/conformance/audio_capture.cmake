# The audio capture of a ROM that makes sound must be the same bytes from run
# to run, in the interpreter-only and the generated game, lazy and eager (cmake -P).
#   GAMES   the game executables (interpreter-only first)
#   ROM     the ROM image
#   MODEL   auto | dmg | cgb
#   FRAMES  frame limit (enough for the two captured seconds)
#   WORK    scratch directory, emptied first
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE "${WORK}")
set(runs "")
set(index 0)
foreach(game IN LISTS GAMES)
  foreach(mode lazy lazy-again eager)
    set(extra "")
    if(mode STREQUAL "eager")
      set(extra --eager-audio)
    endif()
    # The capture lands in the working directory: one directory per run.
    set(dir "${WORK}/${index}-${mode}")
    file(MAKE_DIRECTORY "${dir}")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
        "${game}" --rom "${ROM}" --headless --model ${MODEL} --limit-frames ${FRAMES} --save-dir "${dir}"
        --debug-audio --debug-audio-seconds 2 --debug-audio-trace ${extra}
      WORKING_DIRECTORY "${dir}"
      OUTPUT_FILE "${dir}/stdout.txt"
      ERROR_FILE "${dir}/stderr.txt"
      RESULT_VARIABLE status
      TIMEOUT 120)
    if(NOT status STREQUAL "0")
      message(FATAL_ERROR "${game} ${mode}: exit status ${status}, see ${dir}")
    endif()
    file(SIZE "${dir}/debug_audio.raw" size)
    if(NOT size EQUAL 352800)
      message(FATAL_ERROR "${game} ${mode}: debug_audio.raw has ${size} bytes, not 2 s of frames (352800)")
    endif()
    file(STRINGS "${dir}/debug_audio_trace.log" heard REGEX "^\\[FIRST-NONZERO\\]")
    if(NOT heard)
      message(FATAL_ERROR "${game} ${mode}: the capture is silent")
    endif()
    list(APPEND runs "${dir}")
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

list(GET runs 0 first)
foreach(file debug_audio.raw debug_audio_trace.log)
  file(SHA256 "${first}/${file}" expected)
  foreach(dir IN LISTS runs)
    file(SHA256 "${dir}/${file}" actual)
    if(NOT actual STREQUAL expected)
      message(FATAL_ERROR "${file} of ${dir} differs from ${first}")
    endif()
  endforeach()
endforeach()
list(LENGTH runs count)
message(STATUS "${count} captures, all the same bytes")
