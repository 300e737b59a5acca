# cmake -DCOMMAND=<program;args> -DEXPECT_EXIT=<code> [-DEXPECT_OUTPUT=<regex>]
#       [-DEXPECT_FILE=<path> -DEXPECT_FILE_CONTENT=<regex>] -P run_and_check.cmake
# Checks the exit code and, optionally, the combined output of one run and a
# file the run writes (removed first, so a stale one cannot pass).
set(ENV{TINPLATE_NO_ROM_CHOOSER} 1)  # a run without --rom must never wait for a dialog
if(DEFINED EXPECT_FILE)
  file(REMOVE ${EXPECT_FILE})
endif()
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT exit_code STREQUAL EXPECT_EXIT)
  message(FATAL_ERROR "exit code ${exit_code}, expected ${EXPECT_EXIT}\nstdout: ${out}\nstderr: ${err}")
endif()
if(DEFINED EXPECT_OUTPUT AND NOT "${out}${err}" MATCHES "${EXPECT_OUTPUT}")
  message(FATAL_ERROR "output does not match '${EXPECT_OUTPUT}'\nstdout: ${out}\nstderr: ${err}")
endif()
if(DEFINED EXPECT_FILE)
  if(NOT EXISTS ${EXPECT_FILE})
    message(FATAL_ERROR "the run did not write ${EXPECT_FILE}\nstdout: ${out}\nstderr: ${err}")
  endif()
  file(READ ${EXPECT_FILE} content)
  if(NOT content MATCHES "${EXPECT_FILE_CONTENT}")
    message(FATAL_ERROR "${EXPECT_FILE} does not match '${EXPECT_FILE_CONTENT}':\n${content}")
  endif()
endif()
