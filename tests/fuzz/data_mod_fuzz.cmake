# The data-overlay loader's libFuzzer target, in the fuzz build beside savestate_fuzz:
#   cmake --build build-fuzz --target data_mod_fuzz
#   build-fuzz/data_mod_fuzz -max_total_time=30 <scratch corpus> tests/fuzz/data_mod_corpus
add_executable(data_mod_fuzz ${PROJECT_SOURCE_DIR}/tests/fuzz/data_mod_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/save_state_fixture.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/interpreter_only_dispatch.cpp
  ${PROJECT_SOURCE_DIR}/cartridge/rom_builder.cpp)
target_include_directories(data_mod_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/runtime)
target_link_libraries(data_mod_fuzz PRIVATE tinplate_runtime)
target_compile_options(data_mod_fuzz PRIVATE ${TINPLATE_WARNINGS})
target_link_options(data_mod_fuzz PRIVATE -fsanitize=fuzzer)
