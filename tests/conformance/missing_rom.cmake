# Stands in for a ROM that is not in the ROM directory (cmake -P). Outside CI
# the test is skipped (its output matches the test's SKIP_REGULAR_EXPRESSION);
# under CI a missing ROM fails the suite.
#   NAME  the ROM's path in the ROM directory
#   ROM   where it was looked for
#   RESULT  file that receives the result record for the table
cmake_minimum_required(VERSION 3.20)
if("$ENV{CI}" STREQUAL "true")
  file(WRITE "${RESULT}" "${NAME}\t-\t-\tFAIL\t0.0\trequired\tROM missing under CI: ${ROM}\n")
  message(FATAL_ERROR "missing test ROM ${ROM}: CI must have every ROM (set TINPLATE_TEST_ROMS)")
endif()
message("test ROM not found: ${ROM}; skipped")
