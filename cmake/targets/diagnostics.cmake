# Host-side measurements on the line audio: caller-ID burst diagnostics and
# DTMF tone spans. Spectral work by FFTW.
if(NOT TESSIC_BUILD_HOST)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(TESSIC_FFTW REQUIRED IMPORTED_TARGET fftw3)

file(GLOB TESSIC_DIAGNOSTICS_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/diagnostics/*.cpp)
add_library(tessic_diagnostics STATIC ${TESSIC_DIAGNOSTICS_SOURCES})
target_include_directories(tessic_diagnostics PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(tessic_diagnostics PRIVATE tessic_flags PkgConfig::TESSIC_FFTW)

if(TESSIC_BUILD_TESTS)
  # Measurements against synthesised signals of known level, frequency and noise.
  tessic_add_test(test_burst_diagnostics SOURCES ${PROJECT_SOURCE_DIR}/tests/diagnostics/test_burst_diagnostics.cpp
                  LIBRARIES tessic_diagnostics tessic_callerid tessic_synth LABELS host)
endif()
