# The HTML call report (host/report): pages drawn from the analysis's JSON
# records and its audio; the bursts' spectrograms through the diagnostics' FFT,
# libpng to carry them as images, libsndfile through the host's audio module
# for the audio clips. Unit tests in
# tests/report/, the pages in a real browser through tests/report/browser_check.py.
if(NOT TESSIC_BUILD_HOST)
  if(TARGET bench_report)
    set_target_properties(bench_report PROPERTIES EXCLUDE_FROM_ALL ON)  # needs the report library
  endif()
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(TESSIC_PNG REQUIRED IMPORTED_TARGET libpng)
find_package(nlohmann_json 3.10 REQUIRED)

file(GLOB TESSIC_REPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/report/*.cpp)
add_library(tessic_report STATIC ${TESSIC_REPORT_SOURCES})
target_include_directories(tessic_report PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(tessic_report PRIVATE tessic_flags PkgConfig::TESSIC_PNG tessic_audio PUBLIC tessic_diagnostics nlohmann_json::nlohmann_json)

# The report's own cost for 1 minute to 1 hour of audio (bench/bench_report.cpp).
if(TARGET bench_report)
  target_link_libraries(bench_report PRIVATE tessic_report)
endif()

if(NOT TESSIC_BUILD_TESTS)
  return()
endif()
foreach(module audio_envelope burst_spectrogram call_audio call_list call_page data_url field_text html_text label_layout level_bins
       page_out)
  tessic_add_test(test_${module} SOURCES ${PROJECT_SOURCE_DIR}/tests/report/test_${module}.cpp
                  LIBRARIES tessic_report tessic_signals PkgConfig::TESSIC_PNG PkgConfig::TESSIC_SNDFILE LABELS host)
endforeach()

# The pages in headless Chromium, through the built program (cli.cmake, the
# fragment before this one). Skipped (exit 77) where no browser is found,
# unless TESSIC_REQUIRE_BROWSER is set, as CI sets it.
# The system's python3 first: it is the one with Debian's python3-html5lib.
find_program(TESSIC_PYTHON3 python3 HINTS /usr/bin NO_DEFAULT_PATH)
find_program(TESSIC_PYTHON3 python3)
if(NOT TESSIC_PYTHON3)
  message(STATUS "python3 not found: the report's browser test is not added")
  return()
endif()
tessic_add_test(report_browser_check
                COMMAND ${TESSIC_PYTHON3} ${PROJECT_SOURCE_DIR}/tests/report/browser_check.py
                        --program $<TARGET_FILE:tessic-vtool> --work ${CMAKE_BINARY_DIR}/test-tmp/report-browser
                ENVIRONMENT "TESSIC_VAXO_INI=${CMAKE_BINARY_DIR}/test-tmp/report-browser/tessic_vaxo.ini"
                SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS cli)
