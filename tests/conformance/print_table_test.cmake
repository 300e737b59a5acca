# The table printer against runs made up on disk (cmake -P): the closing line
# counts the run's tests from ctest's logs, ignoring the logs an earlier run
# left, and an acid2 row takes its verdict from the reference-image tests.
#   PRINTER  print_table.cmake
#   WORK     scratch directory, emptied first
cmake_minimum_required(VERSION 3.20)

set(results "${WORK}/results")
set(logs "${WORK}/Testing/Temporary")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${results}" "${logs}")
file(WRITE "${results}/acid2_cgb.txt"
  "acid2/cgb-acid2/cgb-acid2.gbc\tcgb\tscreenshot\tNOT JUDGED\t0.1\treport\tno reference-image test ran\t10\t\t\t\t\n")
file(WRITE "${results}/blargg_required.txt" "blargg/required.gb\tcgb\tserial\tPASS\t0.1\trequired\t\t10\t\t\t\t\n")
# A reason with ";" in it is shown whole.
file(WRITE "${results}/blargg_known.txt"
  "blargg/known.gb\tdmg\tserial\tknown FAIL\t0.1\treport\tthe first rule; the second rule\t10\t\t\t\t\n")
set(acid2 "Roms/Acid2.FrameMatchesTheReference/cgb_acid2")
set(failures "")

# A run: the marker ctest's pre-test command leaves, then ctest's logs.
#   TESTS  names opening in the run's log; FAILED, SKIPPED  LastTests*.log lines, or "-" to leave the earlier file
function(check_run case tests failed skipped expected_closing expected_acid2)
  file(TOUCH "${results}/run-started")
  set(log "Start testing: now\n")
  set(n 0)
  foreach(test IN LISTS tests)
    math(EXPR n "${n} + 1")
    string(APPEND log "${n}/9 Testing: ${test}\n${n}/9 Test: ${test}\n"
      "Output:\n${n}/9 Test: output that looks like a test\nTest Failed.\n<end of output>\n")
  endforeach()
  file(WRITE "${logs}/LastTest.log.tmp" "${log}")
  if(NOT failed STREQUAL "-")
    file(WRITE "${logs}/LastTestsFailed.log" "${failed}")
  endif()
  if(NOT skipped STREQUAL "-")
    file(WRITE "${logs}/LastTestsDisabled.log" "${skipped}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} "-DRESULTS=${results}" "-DLOGS=${logs}" -P "${PRINTER}"
    ERROR_VARIABLE printed RESULT_VARIABLE status)
  # Finished: ctest renames its log.
  file(RENAME "${logs}/LastTest.log.tmp" "${logs}/LastTest.log")
  string(STRIP "${printed}" printed)
  string(REGEX MATCH "[^\n]*$" closing "${printed}")
  string(REGEX MATCH "\nacid2/cgb-acid2/cgb-acid2.gbc[^\n]*" acid2_row "${printed}")
  string(REGEX REPLACE " +" " " acid2_row "${acid2_row}")
  if(NOT status EQUAL 0)
    list(APPEND failures "${case}: the printer failed: ${printed}")
  endif()
  if(NOT closing STREQUAL expected_closing)
    list(APPEND failures "${case}: closing line '${closing}', expected '${expected_closing}'")
  endif()
  if(NOT printed MATCHES "known FAIL [^\n]* the first rule; the second rule\n")
    list(APPEND failures "${case}: the known failure's reason is cut: ${printed}")
  endif()
  if(NOT acid2_row MATCHES "${expected_acid2}")
    list(APPEND failures "${case}: acid2 row '${acid2_row}' does not match '${expected_acid2}'")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check_run(failure-and-skip
  "Unit.Passes;Unit.Skips;${acid2};Generated.${acid2};conformance/acid2;conformance/required"
  "4:Generated.${acid2}\n" "2:Unit.Skips\n"
  "tests: 6 in this run, 4 passed, 1 failed, 1 skipped; conformance: 1 required passed, 0 failed"
  "screenshot PASS 0.1 FAIL .*reference image: ${acid2}")
# Nothing failed or skipped: ctest leaves the earlier run's lists in place.
check_run(earlier-lists-left "Unit.Passes;conformance/required" - -
  "tests: 2 in this run, 2 passed, 0 failed, 0 skipped; conformance: 1 required passed, 0 failed"
  "screenshot NOT JUDGED 0.1 - no reference-image test ran")

if(failures)
  list(JOIN failures "\n" shown)
  message(FATAL_ERROR "${shown}")
endif()
