# tinplate_add_game(NAME ROM <path> [PREFIX name] [ENTRIES file] [INTERPRETER_ONLY] [OUTPUT_DIR dir])
#
# Runs tinplate-recomp on the ROM at build time and builds:
#   <NAME>_code  static library of the generated sources (no main), for tests
#   <NAME>       the game's executable
# The generated sources go to OUTPUT_DIR, by default
# ${CMAKE_CURRENT_BINARY_DIR}/generated/<NAME>/.
function(tinplate_add_game NAME)
  cmake_parse_arguments(PARSE_ARGV 1 GAME "INTERPRETER_ONLY" "ROM;PREFIX;ENTRIES;OUTPUT_DIR" "")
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
  if(GAME_ENTRIES)
    get_filename_component(entries ${GAME_ENTRIES} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args --entries ${entries})
    list(APPEND depends ${entries})
  endif()
  if(GAME_INTERPRETER_ONLY)
    list(APPEND args --interpreter-only)
  endif()

  set(main_unit ${out}/game_main.cpp)
  set(pages_unit ${out}/game_pages.cpp)
  add_custom_command(
    OUTPUT ${main_unit} ${pages_unit}
    COMMAND tinplate-recomp ${args}
    DEPENDS ${depends}
    COMMENT "Generating ${NAME} from ${rom}"
    VERBATIM)

  add_library(${NAME}_code STATIC ${main_unit} ${pages_unit})
  # The library leaves out main, so a test can link the game with its own.
  target_compile_definitions(${NAME}_code PRIVATE TINPLATE_GAME_LIBRARY)
  target_compile_options(${NAME}_code PRIVATE -Wall -Wextra -Werror)
  target_link_libraries(${NAME}_code PUBLIC tinplate_runtime tinplate_app)

  # The executable compiles the main unit again with main; the library's copy
  # of that unit is then never pulled in, so nothing is defined twice.
  add_executable(${NAME} ${main_unit})
  target_compile_options(${NAME} PRIVATE -Wall -Wextra -Werror)
  target_link_libraries(${NAME} PRIVATE ${NAME}_code)
endfunction()
