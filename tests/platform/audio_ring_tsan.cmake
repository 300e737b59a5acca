# The audio ring's two-thread test alone, for a ThreadSanitizer build
# (-DTINPLATE_TSAN=ON); the normal test build runs it in the platform tests.
find_package(GTest REQUIRED)
include(GoogleTest)
enable_testing()
add_executable(tinplate_audio_ring_tsan
  ${PROJECT_SOURCE_DIR}/tests/platform/audio_ring_stress_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/platform/fake_audio_device.cpp)
target_include_directories(tinplate_audio_ring_tsan PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tinplate_audio_ring_tsan PRIVATE tinplate_platform GTest::gtest_main)
target_compile_options(tinplate_audio_ring_tsan PRIVATE ${TINPLATE_WARNINGS})
add_test(NAME audio-ring/thread-sanitizer COMMAND tinplate_audio_ring_tsan)
set_tests_properties(audio-ring/thread-sanitizer PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
