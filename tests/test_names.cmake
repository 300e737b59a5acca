# Fails when a discovered GoogleTest name carries its parameter's printed value
# (cmake -P). Those values are often raw bytes with heap addresses in them, so
# the names would differ in every build and run to hundreds of characters.
#   ROOT  the build tree, where gtest_discover_tests leaves its test lists
cmake_minimum_required(VERSION 3.20)

file(GLOB_RECURSE lists "${ROOT}/*_tests.cmake")
set(bad "")
foreach(list IN LISTS lists)
  file(STRINGS "${list}" names REGEX "^ *add_test\\(")
  foreach(line IN LISTS names)
    if(line MATCHES "# (GetParam\\(\\)|TypeParam) = " AND line MATCHES "^ *add_test\\( *\\[=*\\[([^]]*)")
      string(SUBSTRING "${CMAKE_MATCH_1}" 0 120 shown)
      list(APPEND bad "${shown}")
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " shown)
  message(FATAL_ERROR "test names carry parameter values (add NO_PRETTY_VALUES to gtest_discover_tests):\n  ${shown}")
endif()
message("no test name carries a parameter value (${ROOT})")
