# tinplate_add_game(NAME ROM <path> [PREFIX name] [ENTRIES file] [INTERPRETER_ONLY] [OUTPUT_DIR dir] [UNITS n]
#                   [DEFAULT_ROM file-name] [PART_LIMIT n])
#
# Runs tinplate-recomp on the ROM at build time and builds:
#   <NAME>_code  static library of the generated sources (no main), for tests
#   <NAME>       the game's executable
# The generated sources go to OUTPUT_DIR, by default
# ${CMAKE_CURRENT_BINARY_DIR}/generated/<NAME>/.
# DEFAULT_ROM names a file that the executable runs when no ROM is given and
# its own folder holds that file (a game that ships with its ROM).
#
# The routines are split into UNITS translation units, compiled in parallel.
# The build must know the unit files when it is configured, so without UNITS
# the count comes from the ROM's size (one unit per 16 KiB, as the generator's
# default); a ROM that only exists once the build runs gets one unit.
# PART_LIMIT passes the generator's --part-limit (the most instructions of a
# routine body in one C++ function; 0 keeps bodies whole).
function(tinplate_add_game NAME)
  cmake_parse_arguments(PARSE_ARGV 1 GAME "INTERPRETER_ONLY" "ROM;PREFIX;ENTRIES;OUTPUT_DIR;UNITS;DEFAULT_ROM;PART_LIMIT" "")
  if(GAME_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tinplate_add_game(${NAME}): unknown arguments ${GAME_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT GAME_ROM)
    message(FATAL_ERROR "tinplate_add_game(${NAME}): ROM <path> is required")
  endif()
  if(NOT GAME_OUTPUT_DIR)
    set(GAME_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated/${NAME})
  endif()
  get_filename_component(rom ${GAME_ROM} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(out ${GAME_OUTPUT_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})

  set(args ${rom} -o ${out})
  set(depends ${rom} tinplate-recomp)
  if(GAME_PREFIX)
    list(APPEND args --prefix ${GAME_PREFIX})
  endif()
  if(GAME_DEFAULT_ROM)
    list(APPEND args --default-rom ${GAME_DEFAULT_ROM})
  endif()
  if(DEFINED GAME_PART_LIMIT)
    list(APPEND args --part-limit ${GAME_PART_LIMIT})
  endif()
  if(GAME_ENTRIES)
    get_filename_component(entries ${GAME_ENTRIES} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --entries ${entries})
    list(APPEND depends ${entries})
  endif()

  set(main_unit ${out}/game_main.cpp)
  set(pages_unit ${out}/game_pages.cpp)
  set(routine_units "")
  if(GAME_INTERPRETER_ONLY)
    list(APPEND args --interpreter-only)
  else()
    if(GAME_UNITS)
      set(units ${GAME_UNITS})
      if(NOT units MATCHES "^[1-9][0-9]*$" OR units GREATER 4096)
        message(FATAL_ERROR "tinplate_add_game(${NAME}): UNITS must be a count from 1 to 4096, got '${units}'")
      endif()
    elseif(EXISTS ${rom})
      file(SIZE ${rom} rom_size)
      math(EXPR units "(${rom_size} + 16383) / 16384")
      if(units LESS 1)
        set(units 1)
      elseif(units GREATER 512)
        set(units 512)
      endif()
    else()
      set(units 1)
    endif()
    list(APPEND args --units ${units})
    math(EXPR last "${units} - 1")
    foreach(index RANGE ${last})
      # game_unit_000.cpp: three digits at least, as the generator writes them.
      string(LENGTH "${index}" digits)
      set(name "${index}")
      if(digits LESS 3)
        math(EXPR pad "3 - ${digits}")
        string(REPEAT "0" ${pad} zeros)
        set(name "${zeros}${index}")
      endif()
      list(APPEND routine_units ${out}/game_unit_${name}.cpp)
    endforeach()
  endif()

  add_custom_command(
    OUTPUT ${main_unit} ${pages_unit} ${routine_units}
    COMMAND tinplate-recomp ${args}
    DEPENDS ${depends}
    COMMENT "Generating ${NAME} from ${rom}"
    VERBATIM)

  add_library(${NAME}_code STATIC ${main_unit} ${pages_unit} ${routine_units})
  # The library leaves out main, so a test can link the game with its own.
  target_compile_definitions(${NAME}_code PRIVATE TINPLATE_GAME_LIBRARY)
  # Transfers between routines are tail calls; without them the native stack
  # would grow with every transfer, so even a debug build gets the optimiser
  # that turns them into jumps.
  target_compile_options(${NAME}_code PRIVATE -Wall -Wextra -Werror -foptimize-sibling-calls $<$<CONFIG:Debug>:-O1>)
  target_link_libraries(${NAME}_code PUBLIC tinplate_runtime tinplate_app)

  # The executable compiles the main unit again with main; the library's copy
  # of that unit is then never pulled in, so nothing is defined twice.
  add_executable(${NAME} ${main_unit})
  target_compile_options(${NAME} PRIVATE -Wall -Wextra -Werror)
  target_link_libraries(${NAME} PRIVATE ${NAME}_code)
endfunction()
