# Fuzz target of the profile text rules. With Clang and TESSIC_LIBFUZZER=ON it
# links libFuzzer; otherwise the standalone driver runs it as a test (under
# the asan preset that makes it a sanitised random test).
option(TESSIC_LIBFUZZER "Link fuzz targets with libFuzzer (Clang only)" OFF)
add_executable(fuzz_profile_text ${PROJECT_SOURCE_DIR}/fuzz/fuzz_profile_text.cpp)
target_link_libraries(fuzz_profile_text PRIVATE tessic_core tessic_flags)
if(TESSIC_LIBFUZZER AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(fuzz_profile_text PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_profile_text PRIVATE -fsanitize=fuzzer)
else()
  target_sources(fuzz_profile_text PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/standalone_driver.cpp)
  if(TESSIC_BUILD_TESTS)
    add_test(NAME fuzz_profile_text_random COMMAND fuzz_profile_text --runs 20000)
  endif()
endif()
