# The libFuzzer build (-DTINPLATE_FUZZ=ON, clang only): the runtime with
# coverage, AddressSanitizer and UndefinedBehaviorSanitizer, and one target.
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTINPLATE_FUZZ=ON
#   cmake --build build-fuzz --target savestate_fuzz
#   build-fuzz/savestate_fuzz -max_total_time=60 <scratch corpus> tests/fuzz/savestate_corpus
add_executable(savestate_fuzz ${PROJECT_SOURCE_DIR}/tests/fuzz/save_state_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/save_state_fixture.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/interpreter_only_dispatch.cpp
  ${PROJECT_SOURCE_DIR}/cartridge/rom_builder.cpp)
target_include_directories(savestate_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
target_link_libraries(savestate_fuzz PRIVATE tinplate_runtime)
target_compile_options(savestate_fuzz PRIVATE ${TINPLATE_WARNINGS})
target_link_options(savestate_fuzz PRIVATE -fsanitize=fuzzer)
