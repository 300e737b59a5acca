# cmake -DGAME=<game> -DROM=<rom> -DTRACE=<file> -DGOLDEN=<file> -P ppu_trace_golden.cmake
# Runs three frames headless with the picture-unit trace on for frame 2 and
# compares the trace with the golden file.
set(ENV{TINPLATE_NO_ROM_CHOOSER} 1)
set(ENV{VEXO_PPU_TRACE} ${TRACE})
set(ENV{VEXO_PPU_TRACE_FRAMES} 2)
file(REMOVE ${TRACE})
execute_process(COMMAND ${GAME} --rom ${ROM} --headless --limit-frames 3
  RESULT_VARIABLE exit_code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT exit_code EQUAL 0)
  message(FATAL_ERROR "exit code ${exit_code}\nstdout: ${out}\nstderr: ${err}")
endif()
if(NOT err MATCHES "\\[VEXO\\] Tracing PPU state to [^\n]*ppu_trace.log \\(frames 2-2\\)")
  message(FATAL_ERROR "no tracing message\nstderr: ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${TRACE} ${GOLDEN} RESULT_VARIABLE differs)
if(differs)
  execute_process(COMMAND diff -u ${GOLDEN} ${TRACE} OUTPUT_VARIABLE diff_text)
  string(SUBSTRING "${diff_text}" 0 6000 diff_text)
  message(FATAL_ERROR "${TRACE} differs from ${GOLDEN}:\n${diff_text}")
endif()
