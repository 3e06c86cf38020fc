# Canaries of the sanitizer presets: programs with a deliberate leak (asan)
# or data race (tsan) whose test passes only when the report appears, so a
# preset whose checks went quiet (options lost, leak detection unavailable)
# fails the suite instead of passing it.
if(TESSIC_BUILD_TESTS AND NOT TESSIC_BUILD_FUZZ)
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
    add_executable(asan_leak_canary ${PROJECT_SOURCE_DIR}/tests/sanitizers/leak_canary.cpp)
    # Through a shell: the preset aborts on a report, and the report is what counts.
    tessic_add_test(asan_leak_canary COMMAND sh -c "\"$<TARGET_FILE:asan_leak_canary>\" 2>&1; echo exit $?"
                    PASS_REGULAR_EXPRESSION "LeakSanitizer: detected memory leaks" LABELS sanitizer)
  endif()
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*thread")
    add_executable(tsan_race_canary ${PROJECT_SOURCE_DIR}/tests/sanitizers/race_canary.cpp)
    target_link_libraries(tsan_race_canary PRIVATE Threads::Threads)
    tessic_add_test(tsan_race_canary COMMAND sh -c "\"$<TARGET_FILE:tsan_race_canary>\" 2>&1; echo exit $?"
                    PASS_REGULAR_EXPRESSION "ThreadSanitizer: data race" LABELS sanitizer)
  endif()
endif()
