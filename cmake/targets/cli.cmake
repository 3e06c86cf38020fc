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

# Character-set conversions (Latin-1, UTF-8): standard library only.
file(GLOB TESSIC_TEXT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/text/*.cpp)
add_library(tessic_text STATIC ${TESSIC_TEXT_SOURCES})
target_include_directories(tessic_text PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(tessic_text PRIVATE tessic_flags)

# Caller-ID message parsing and grouping: standard library only (the format
# from signals/cid_format.h, header only).
file(GLOB TESSIC_CALLERID_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/callerid/*.cpp)
add_library(tessic_callerid STATIC ${TESSIC_CALLERID_SOURCES})
target_include_directories(tessic_callerid PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(tessic_callerid PRIVATE tessic_flags PUBLIC tessic_text)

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

# Live capture from ALSA devices (libasound).
pkg_check_modules(TESSIC_ALSA REQUIRED IMPORTED_TARGET alsa)
file(GLOB TESSIC_CAPTURE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/capture/*.cpp)
add_library(tessic_capture STATIC ${TESSIC_CAPTURE_SOURCES})
target_include_directories(tessic_capture PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(tessic_capture PRIVATE tessic_flags PUBLIC PkgConfig::TESSIC_ALSA)

if(TESSIC_BUILD_TESTS)
  # Unit tests of the host modules.
  foreach(module audio_file audio_reader audio_descriptors charset cid_message_parser dtmf_cid_parser line_events output_file)
    tessic_add_test(test_${module} SOURCES ${PROJECT_SOURCE_DIR}/tests/host/test_${module}.cpp
                    LIBRARIES tessic_callerid tessic_events tessic_audio tessic_signals LABELS host)
  endforeach()
endif()

# The command-line host: its commands, reports and argument handling as the
# library tessic_cli, and the program, a small main over it. It loads the
# shared library through its factory like any recorder.
file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/cli/*.cpp)
list(FILTER sources EXCLUDE REGEX "/host/cli/main\\.cpp$")
add_library(tessic_cli STATIC ${sources})
target_include_directories(tessic_cli PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_compile_definitions(tessic_cli PRIVATE TESSIC_VERSION="${PROJECT_VERSION}")
target_link_libraries(tessic_cli PRIVATE tessic_flags
                      PUBLIC tessic_vtool tessic_line_core tessic_callerid tessic_diagnostics tessic_events tessic_audio tessic_capture
                             tessic_signals tessic_report tessic_text nlohmann_json::nlohmann_json CLI11::CLI11
                             Threads::Threads)
add_executable(tessic-vtool ${PROJECT_SOURCE_DIR}/host/cli/main.cpp)
target_link_libraries(tessic-vtool PRIVATE tessic_cli tessic_flags)
if(TESSIC_BUILD_TESTS)
  # The library's own: what analyze prints, and the command line.
  tessic_add_test(test_report_format SOURCES ${PROJECT_SOURCE_DIR}/tests/cli/test_report_format.cpp
                  LIBRARIES tessic_cli LABELS cli)
  tessic_add_test(test_arguments SOURCES ${PROJECT_SOURCE_DIR}/tests/cli/test_arguments.cpp
                  LIBRARIES tessic_cli LABELS cli)
  tessic_add_test(test_call_report SOURCES ${PROJECT_SOURCE_DIR}/tests/cli/test_call_report.cpp
                  LIBRARIES tessic_cli LABELS cli)
  # Through the built program: synthesised calls, other file formats,
  # levelled copies and bad input.
  tessic_add_test(test_cli_program SOURCES ${PROJECT_SOURCE_DIR}/tests/cli/test_cli_program.cpp
                  LIBRARIES tessic_vtool tessic_audio tessic_events tessic_signals nlohmann_json::nlohmann_json
                  DEPENDS tessic-vtool
                  DEFINITIONS TESSIC_VTOOL_PROGRAM="$<TARGET_FILE:tessic-vtool>" TESSIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                  LABELS cli)
  # Hostile inputs and output paths, as tables. A shim preloaded into the
  # program holds its writes where a stop signal finds temporary files; it is
  # built without sanitizers, as it runs in front of the program's runtime.
  add_library(fsync_stall_shim MODULE ${PROJECT_SOURCE_DIR}/tests/cli/fsync_stall_shim.cpp)
  target_link_libraries(fsync_stall_shim PRIVATE tessic_flags ${CMAKE_DL_LIBS})
  target_compile_options(fsync_stall_shim PRIVATE -fno-sanitize=all)
  tessic_add_test(test_cli_hostile SOURCES ${PROJECT_SOURCE_DIR}/tests/cli/test_cli_hostile.cpp
                  LIBRARIES tessic_audio tessic_signals nlohmann_json::nlohmann_json DEPENDS tessic-vtool fsync_stall_shim
                  DEFINITIONS TESSIC_VTOOL_PROGRAM="$<TARGET_FILE:tessic-vtool>"
                  TESSIC_FSYNC_STALL_SHIM="$<TARGET_FILE:fsync_stall_shim>" LABELS cli)
  # Standard input, headerless audio and lists of inputs; live capture.
  include(${PROJECT_SOURCE_DIR}/cmake/cli_tests/inputs.cmake)
  include(${PROJECT_SOURCE_DIR}/cmake/cli_tests/caller_id.cmake)
endif()

# What reading an input costs, in chunks against whole (bench/audio_read_measure.cpp).
if(TESSIC_BUILD_BENCH)
  add_executable(audio_read_measure ${PROJECT_SOURCE_DIR}/bench/audio_read_measure.cpp)
  target_link_libraries(audio_read_measure PRIVATE tessic_audio tessic_flags)
endif()
