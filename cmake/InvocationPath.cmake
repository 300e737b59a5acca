# tinplate_invocation_path(PATH OUT)
#
# PATH made absolute against the directory where cmake was run, which is what
# a user means by a relative path on the cmake command line. That is the
# process's working directory: $ENV{PWD} is only the shell's idea of it and
# goes stale when a program starts cmake in another directory. A re-run of
# cmake by the build itself starts in the build tree, so callers keep the
# resolved path in the cache.
function(tinplate_invocation_path path out)
  if(IS_ABSOLUTE "${path}")
    get_filename_component(resolved "${path}" ABSOLUTE)
  else()
    execute_process(COMMAND pwd OUTPUT_VARIABLE cwd OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR cwd STREQUAL "")
      message(FATAL_ERROR "cannot tell the directory cmake was run in, to resolve '${path}'; give an absolute path")
    endif()
    get_filename_component(resolved "${path}" ABSOLUTE BASE_DIR "${cwd}")
  endif()
  set(${out} "${resolved}" PARENT_SCOPE)
endfunction()
