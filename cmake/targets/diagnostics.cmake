# Host-side measurements on the line audio: caller-ID burst diagnostics and
# DTMF tone spans. Spectral work by KISS FFT (BSD-3-Clause) behind
# host/diagnostics/real_fft.h, the host's one FFT.
if(NOT TESSIC_BUILD_HOST)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(TESSIC_KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)

file(GLOB TESSIC_DIAGNOSTICS_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/diagnostics/*.cpp)
add_library(tessic_diagnostics STATIC ${TESSIC_DIAGNOSTICS_SOURCES})
target_include_directories(tessic_diagnostics PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(tessic_diagnostics PRIVATE tessic_flags PkgConfig::TESSIC_KISSFFT)

if(TESSIC_BUILD_TESTS)
  # The FFT against the plain sum.
  tessic_add_test(test_real_fft SOURCES ${PROJECT_SOURCE_DIR}/tests/diagnostics/test_real_fft.cpp
                  LIBRARIES tessic_diagnostics LABELS host)
  # The tone measurements against the plain form of their arithmetic, to the bit.
  tessic_add_test(test_spectral_tone SOURCES ${PROJECT_SOURCE_DIR}/tests/diagnostics/test_spectral_tone.cpp
                  LIBRARIES tessic_diagnostics LABELS host)
  # Measurements against synthesised signals of known level, frequency and noise.
  tessic_add_test(test_burst_diagnostics SOURCES ${PROJECT_SOURCE_DIR}/tests/diagnostics/test_burst_diagnostics.cpp
                  LIBRARIES tessic_diagnostics tessic_callerid tessic_signals LABELS host)
  # Masking spans, and the live masker against the whole-file one (keys
  # reported by the tool itself).
  tessic_add_test(test_dtmf_mask SOURCES ${PROJECT_SOURCE_DIR}/tests/diagnostics/test_dtmf_mask.cpp
                  LIBRARIES tessic_diagnostics tessic_signals tessic_core LABELS host)
  # The host's own DTMF tone finder against synthesised keys.
  tessic_add_test(test_dtmf_tone_finder SOURCES ${PROJECT_SOURCE_DIR}/tests/diagnostics/test_dtmf_tone_finder.cpp
                  LIBRARIES tessic_diagnostics tessic_signals LABELS host)
endif()

# Accuracy of the burst diagnostics and coverage of DTMF masking
# (docs/quality.md): programs anyone can rerun, with a quick run in the tests.
add_executable(burst_diagnostics_accuracy ${PROJECT_SOURCE_DIR}/bench/burst_diagnostics_accuracy.cpp)
target_link_libraries(burst_diagnostics_accuracy PRIVATE tessic_diagnostics tessic_signals tessic_flags)
target_include_directories(burst_diagnostics_accuracy PRIVATE ${PROJECT_SOURCE_DIR})
add_executable(dtmf_mask_quality ${PROJECT_SOURCE_DIR}/bench/dtmf_mask_quality.cpp)
target_link_libraries(dtmf_mask_quality PRIVATE tessic_core tessic_diagnostics tessic_signals tessic_flags)
target_include_directories(dtmf_mask_quality PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
if(TESSIC_BUILD_TESTS)
  add_test(NAME burst_diagnostics_accuracy_smoke COMMAND burst_diagnostics_accuracy --seeds 1)
  set_tests_properties(burst_diagnostics_accuracy_smoke PROPERTIES PASS_REGULAR_EXPRESSION "\\| bell202 nominal[^|]*\\| 1 \\| 1 \\|")
  # Fails when a reported key's tone is left unmasked or a key survives.
  add_test(NAME dtmf_mask_quality_smoke COMMAND dtmf_mask_quality --trials 1)
endif()
