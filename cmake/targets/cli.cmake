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

# Audio files (libsndfile) and resampling (libsoxr).
file(GLOB TESSIC_AUDIO_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/audio/*.cpp)
add_library(tessic_audio STATIC ${TESSIC_AUDIO_SOURCES})
target_include_directories(tessic_audio PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(tessic_audio PRIVATE tessic_flags PkgConfig::TESSIC_SOXR PUBLIC PkgConfig::TESSIC_SNDFILE)

if(TESSIC_BUILD_TESTS)
  foreach(t IN ITEMS test_cid_message_parser test_line_events test_audio_file)
    if(TARGET ${t})
      target_link_libraries(${t} PRIVATE tessic_callerid tessic_events tessic_audio)
    endif()
  endforeach()
endif()
