# The DTMF detector's envelope (docs/quality.md): a program anyone can rerun,
# plus a quick run in the test suite so that it keeps working.
add_executable(dtmf_quality ${PROJECT_SOURCE_DIR}/bench/dtmf_quality.cpp ${PROJECT_SOURCE_DIR}/bench/cid_quality_signals.cpp)
target_link_libraries(dtmf_quality PRIVATE tessic_core tessic_signals tessic_flags)
if(TESSIC_BUILD_TESTS)
  # It initialises detectors, which read the tool's profile.
  tessic_add_test(dtmf_quality_smoke COMMAND dtmf_quality --trials 1 --noise-minutes 1
                  PASS_REGULAR_EXPRESSION "\\| nominal: [^|]*\\| 100\\.0 %"
                  WINDOWS_LOCKS windows_profile LABELS quality)
endif()
