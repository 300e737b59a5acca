# How TINPLATE_GAME_ROMS paths are taken when configuring (cmake -P): a
# relative path from the directory cmake runs in, even when the environment's
# PWD is stale (a program that starts cmake elsewhere), kept resolved in the
# cache; a path naming no file stops the configure with both forms named.
#   SOURCE  the project's source tree
#   WORK    scratch directory, emptied first
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/roms")
# Only its name matters when configuring.
file(WRITE "${WORK}/roms/tiny.gb" "tiny")

# name | ROM as given | expected: ok or the text of the error
set(cases
  "relative|roms/tiny.gb|ok"
  "missing|roms/absent.gb|no ROM file 'roms/absent.gb' (looked for ${WORK}/roms/absent.gb"
  "directory|roms|no ROM file 'roms'")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 rom)
  list(GET fields 2 expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PWD=/ ${CMAKE_COMMAND} -S "${SOURCE}" -B "build-${name}"
      -DTINPLATE_BUILD_TESTS=OFF "-DTINPLATE_GAME_ROMS=${rom}"
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(expected STREQUAL "ok")
    file(STRINGS "${WORK}/build-${name}/CMakeCache.txt" cached REGEX "^TINPLATE_GAME_ROMS:")
    if(NOT status EQUAL 0)
      list(APPEND failures "${name}: configure failed: ${err}")
    elseif(NOT cached STREQUAL "TINPLATE_GAME_ROMS:STRING=${WORK}/roms/tiny.gb")
      list(APPEND failures "${name}: the cache holds '${cached}', not the resolved path")
    endif()
  else()
    string(FIND "${err}" "${expected}" at)
    if(status EQUAL 0)
      list(APPEND failures "${name}: configure succeeded")
    elseif(at EQUAL -1)
      list(APPEND failures "${name}: no '${expected}' in: ${err}")
    endif()
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" shown)
  message(FATAL_ERROR "${shown}")
endif()
