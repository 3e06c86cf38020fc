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
  file(GLOB TESSIC_DIAGNOSTICS_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/diagnostics/test_*.cpp)
  foreach(src IN LISTS TESSIC_DIAGNOSTICS_TESTS)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE tessic_diagnostics tessic_callerid tessic_synth tessic_flags
                          GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "TESSIC_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  endforeach()
endif()
