# One differential run of a generated game (cmake -P): it must end with the
# matched line and exit status 0. A ROM that is not there skips the run
# (fails it under CI).
#   GAME   the generated game
#   ROM    its image
#   MODEL  auto, dmg or cgb
#   ARGS   the differential options, separated by spaces
#   KNOWN  empty, or the message of a known divergence the run must end with
cmake_minimum_required(VERSION 3.20)
if(NOT EXISTS "${ROM}")
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "missing test ROM ${ROM}: CI must have every ROM (set TINPLATE_TEST_ROMS)")
  endif()
  message("test ROM not found: ${ROM}; skipped")
  return()
endif()
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND "${GAME}" --rom "${ROM}" --model ${MODEL} --differential-log 0 ${args}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX MATCHALL "\\[DIFF\\][^\n]*" lines "${err}")
list(JOIN lines "\n" lines)
if(KNOWN)
  string(FIND "${err}" "\n[DIFF] ${KNOWN}\n" found)
  if(NOT status EQUAL 1 OR found EQUAL -1)
    message(FATAL_ERROR "expected the known divergence '${KNOWN}', got status ${status}:\n${lines}")
  endif()
  message("known divergence:\n${lines}")
  return()
endif()
string(FIND "${err}" "[DIFF] Matched generated and interpreter execution for " matched)
if(NOT status EQUAL 0 OR matched EQUAL -1)
  message(FATAL_ERROR "differential run ended with status ${status}:\n${lines}")
endif()
string(REGEX MATCH "\\[DIFF\\] Matched generated[^\n]*" line "${err}")
message("${line}")
