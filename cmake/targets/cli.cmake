# Host side of the command-line program tessic-vtool: caller-ID message
# parsing, line events, audio files, and the program itself, which loads the
# shared library through its factory like any recorder would.
if(NOT TESSIC_BUILD_HOST)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(TESSIC_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(TESSIC_SOXR REQUIRED IMPORTED_TARGET soxr)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CLI11 2.1 REQUIRED)

# Caller-ID message parsing and grouping: standard library only.
file(GLOB TESSIC_CALLERID_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/callerid/*.cpp)
add_library(tessic_callerid STATIC ${TESSIC_CALLERID_SOURCES})
target_include_directories(tessic_callerid PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(tessic_callerid PRIVATE tessic_flags)

# Line events files and options (event codes from the public header).
file(GLOB TESSIC_EVENTS_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/events/*.cpp)
add_library(tessic_events STATIC ${TESSIC_EVENTS_SOURCES})
target_include_directories(tessic_events PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_link_libraries(tessic_events PRIVATE tessic_flags)

# Opening inputs by name (regular files only) and writing outputs (atomic,
# never over an input): POSIX only.
file(GLOB TESSIC_FILES_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/files/*.cpp)
add_library(tessic_files STATIC ${TESSIC_FILES_SOURCES})
target_include_directories(tessic_files PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(tessic_files PRIVATE tessic_flags)

# Audio files (libsndfile) and resampling (libsoxr).
file(GLOB TESSIC_AUDIO_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/audio/*.cpp)
add_library(tessic_audio STATIC ${TESSIC_AUDIO_SOURCES})
target_include_directories(tessic_audio PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(tessic_audio PRIVATE tessic_flags PkgConfig::TESSIC_SOXR PUBLIC PkgConfig::TESSIC_SNDFILE tessic_files)

if(TESSIC_BUILD_TESTS)
  # Unit tests of the host modules: tests/host/test_<module>.cpp.
  file(GLOB TESSIC_HOST_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/host/test_*.cpp)
  foreach(src IN LISTS TESSIC_HOST_TESTS)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE tessic_callerid tessic_events tessic_audio tessic_synth tessic_flags
                          GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "TESSIC_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
  endforeach()
endif()

# The program links the shared library target tessic_vtool, defined by another
# fragment; the definition is deferred to the end of the configuration so that
# the order of the fragments does not matter.
function(tessic_cli_program)
  if(NOT TARGET tessic_vtool)
    message(STATUS "tessic-vtool: no shared library target tessic_vtool yet; the program is not built")
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/cli/*.cpp)
  add_executable(tessic-vtool ${sources})
  target_include_directories(tessic-vtool PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(tessic-vtool PRIVATE TESSIC_VERSION="${PROJECT_VERSION}")
  target_link_libraries(tessic-vtool PRIVATE tessic_vtool tessic_callerid tessic_diagnostics tessic_events tessic_audio
                        tessic_synth tessic_report tessic_flags nlohmann_json::nlohmann_json CLI11::CLI11 Threads::Threads)
  if(TESSIC_BUILD_TESTS)
    # Through the built program: synthesised calls, other file formats,
    # levelled copies and bad input.
    add_executable(test_cli_program ${PROJECT_SOURCE_DIR}/tests/cli/test_cli_program.cpp)
    target_link_libraries(test_cli_program PRIVATE tessic_vtool tessic_audio tessic_events tessic_synth tessic_flags
                          nlohmann_json::nlohmann_json GTest::gtest GTest::gtest_main)
    target_include_directories(test_cli_program PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_compile_definitions(test_cli_program PRIVATE TESSIC_VTOOL_PROGRAM="$<TARGET_FILE:tessic-vtool>"
                               TESSIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_dependencies(test_cli_program tessic-vtool)
    gtest_discover_tests(test_cli_program DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "TESSIC_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
    # Hostile inputs and output paths, as tables.
    add_executable(test_cli_hostile ${PROJECT_SOURCE_DIR}/tests/cli/test_cli_hostile.cpp)
    target_link_libraries(test_cli_hostile PRIVATE tessic_audio tessic_synth tessic_flags nlohmann_json::nlohmann_json
                          GTest::gtest GTest::gtest_main)
    target_include_directories(test_cli_hostile PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_compile_definitions(test_cli_hostile PRIVATE TESSIC_VTOOL_PROGRAM="$<TARGET_FILE:tessic-vtool>")
    add_dependencies(test_cli_hostile tessic-vtool)
    gtest_discover_tests(test_cli_hostile DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "TESSIC_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
    # Standard input, headerless audio and lists of inputs; live capture.
    include(${PROJECT_SOURCE_DIR}/cmake/cli_tests/inputs.cmake)
    include(${PROJECT_SOURCE_DIR}/cmake/cli_tests/caller_id.cmake)
  endif()
endfunction()
cmake_language(DEFER CALL tessic_cli_program)
