# Caller-ID coefficient design: the design library, the program that prints
# src/dsp/cid_coefficients.cpp (and measures candidate sets), the headroom
# probe, the design objectives, the quality bench, and the test that the
# committed tables are what the design produces.
add_library(tessic_cid_design STATIC ${PROJECT_SOURCE_DIR}/tools/cid_design/design.cpp)
target_include_directories(tessic_cid_design PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(tessic_cid_design PRIVATE tessic_flags)

# Accumulator headroom measured through the decoder's own stages.
add_library(tessic_cid_headroom STATIC ${PROJECT_SOURCE_DIR}/tools/cid_design/headroom.cpp)
target_link_libraries(tessic_cid_headroom PUBLIC tessic_core PRIVATE tessic_flags)

# The design objectives, measured through the decoder on synthesised signals.
add_library(tessic_cid_objectives STATIC ${PROJECT_SOURCE_DIR}/tools/cid_design/objectives.cpp
                                         ${PROJECT_SOURCE_DIR}/bench/cid_quality_signals.cpp)
target_link_libraries(tessic_cid_objectives PUBLIC tessic_cid_design tessic_cid_headroom tessic_signals tessic_core
                                                   Threads::Threads PRIVATE tessic_flags)

add_executable(cid_design ${PROJECT_SOURCE_DIR}/tools/cid_design/main.cpp ${PROJECT_SOURCE_DIR}/tools/cid_design/clip_study.cpp)
target_link_libraries(cid_design PRIVATE tessic_cid_design tessic_cid_objectives tessic_flags)

if(TESSIC_BUILD_TESTS)
  tessic_add_test(test_cid_coefficients SOURCES ${PROJECT_SOURCE_DIR}/tests/test_cid_coefficients.cpp
                  LIBRARIES tessic_core tessic_signals tessic_cid_design tessic_cid_headroom
                  DEFINITIONS TESSIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}" SERIAL LABELS unit)
endif()

# Quality of the caller-ID receiver over synthesised calls: a bench program,
# not a test (the full run takes minutes). bench/cid_quality --help.
if(TESSIC_BUILD_BENCH)
  add_executable(cid_quality ${PROJECT_SOURCE_DIR}/bench/cid_quality.cpp)
  target_link_libraries(cid_quality PRIVATE tessic_core tessic_signals tessic_cid_design tessic_cid_headroom
                                            tessic_cid_objectives tessic_flags Threads::Threads)
  # The bursts written by minimodem (bench/make_minimodem_fixtures.sh).
  target_compile_definitions(cid_quality PRIVATE TESSIC_BENCH_FIXTURES="${PROJECT_SOURCE_DIR}/bench/fixtures")
endif()
