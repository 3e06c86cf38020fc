# The line analysis (host/line/): one object per line over the tool, the
# timeline's entries and their JSON, as the static library tessic_line_core
# (linked by the command-line host) and the shared library libtessic_line
# with the C interface include/tessic_line.h, installed beside
# libtessic_vtool. Both reach the tool only through create_tessic_vtool.
if(NOT TESSIC_BUILD_HOST)
  return()
endif()

file(GLOB TESSIC_LINE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/line/*.cpp)
list(FILTER TESSIC_LINE_SOURCES EXCLUDE REGEX "/host/line/tessic_line\\.cpp$")
add_library(tessic_line_core STATIC ${TESSIC_LINE_SOURCES})
target_include_directories(tessic_line_core PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_link_libraries(tessic_line_core PRIVATE tessic_flags
                      PUBLIC tessic_vtool tessic_callerid tessic_diagnostics tessic_events tessic_audio tessic_signals
                             tessic_text nlohmann_json::nlohmann_json)

add_library(tessic_line SHARED ${PROJECT_SOURCE_DIR}/host/line/tessic_line.cpp)
target_link_libraries(tessic_line PRIVATE tessic_line_core tessic_flags)
target_include_directories(tessic_line PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:include>)
set_target_properties(tessic_line PROPERTIES
  VERSION 1.0.0 SOVERSION 1
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
tessic_export_only(tessic_line ${PROJECT_SOURCE_DIR}/cmake/templates/tessic_line.map)
include(GNUInstallDirs)
# A component of its own ("line", the package libtessic-line1): it needs the
# host's libraries (libsndfile, libsoxr) that the tool's own package does
# not. Its header and the unversioned link go with the development files.
install(TARGETS tessic_line
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT line NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT line)
install(FILES ${PROJECT_SOURCE_DIR}/include/tessic_line.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
# The Python package over it (python/tessic: pure Python, ctypes), a
# component of its own ("python", the package python3-tessic). Relative to
# the prefix: /usr/lib/python3/dist-packages is where Debian's python3
# finds the modules of packages.
set(TESSIC_PYTHON_DIR lib/python3/dist-packages CACHE STRING "Where the Python package tessic is installed")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/tessic DESTINATION ${TESSIC_PYTHON_DIR} COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)

if(TESSIC_BUILD_TESTS)
  # The tests' own profile files for the tool (its folder must exist).
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-tmp/line)
  # Through the C interface against analyze on the same recordings, and the
  # interface's contract (codes, queue, callbacks, settings sizes).
  tessic_add_test(test_line_api SOURCES ${PROJECT_SOURCE_DIR}/tests/line/test_line_api.cpp
                  LIBRARIES tessic_line tessic_audio tessic_events nlohmann_json::nlohmann_json
                  DEPENDS tessic-vtool
                  DEFINITIONS TESSIC_VTOOL_PROGRAM="$<TARGET_FILE:tessic-vtool>"
                  ENVIRONMENT "TESSIC_VAXO_INI=${CMAKE_BINARY_DIR}/test-tmp/line/api.ini" LABELS line)
  # A recording read in pieces: its entries in timeline order as they are final.
  tessic_add_test(test_recording_analysis SOURCES ${PROJECT_SOURCE_DIR}/tests/line/test_recording_analysis.cpp
                  LIBRARIES tessic_line_core tessic_audio tessic_events nlohmann_json::nlohmann_json
                  DEPENDS tessic-vtool
                  DEFINITIONS TESSIC_VTOOL_PROGRAM="$<TARGET_FILE:tessic-vtool>"
                  ENVIRONMENT "TESSIC_VAXO_INI=${CMAKE_BINARY_DIR}/test-tmp/line/recording.ini" LABELS line)
  # The order a line's entries are written in, from the order they complete.
  tessic_add_test(test_timeline_order SOURCES ${PROJECT_SOURCE_DIR}/tests/line/test_timeline_order.cpp
                  LIBRARIES tessic_line_core LABELS line)
  enable_language(C)
  # The C interface from a program written in C.
  add_executable(test_line_c ${PROJECT_SOURCE_DIR}/tests/line/test_line_c.c)
  set_target_properties(test_line_c PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(test_line_c PRIVATE -Wall -Wextra -Wpedantic -Werror)
  target_link_libraries(test_line_c PRIVATE tessic_line m)
  tessic_add_test(test_line_c COMMAND $<TARGET_FILE:test_line_c>
                  ENVIRONMENT "TESSIC_VAXO_INI=${CMAKE_BINARY_DIR}/test-tmp/line/c.ini" LABELS line)
  tessic_add_test(line_library_exports
                  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/line/check_line_exports.sh $<TARGET_FILE:tessic_line>
                          ${PROJECT_SOURCE_DIR}/include/tessic_line.h
                  LABELS line shared)
  tessic_add_test(line_headers_compile
                  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/line/check_headers.sh ${CMAKE_C_COMPILER}
                          ${CMAKE_CXX_COMPILER} ${PROJECT_SOURCE_DIR}/include
                  LABELS line build)
  tessic_add_test(line_docs_example
                  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/line/docs_example.sh ${CMAKE_C_COMPILER}
                          ${PROJECT_SOURCE_DIR} $<TARGET_FILE_DIR:tessic_line> $<TARGET_FILE:tessic-vtool>
                          ${CMAKE_BINARY_DIR}/test-tmp "${CMAKE_EXE_LINKER_FLAGS}"
                  DEPENDS tessic_line tessic-vtool LABELS line)
  # A host built against the first release's header and library runs
  # against this one and gets the same events.
  tessic_add_test(line_old_caller
                  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/line/old_caller.sh ${CMAKE_C_COMPILER}
                          ${PROJECT_SOURCE_DIR} $<TARGET_FILE_DIR:tessic_line> $<TARGET_FILE:tessic-vtool>
                          ${CMAKE_BINARY_DIR}/test-tmp "${CMAKE_EXE_LINKER_FLAGS}"
                  DEPENDS tessic_line tessic-vtool LABELS line shared)
  # The Python package over the C interface (python/), installed offline with
  # pip and tested with pytest against analyze. Not under the sanitizers:
  # an instrumented library cannot be loaded into an uninstrumented Python.
  find_program(TESSIC_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(TESSIC_SYSTEM_PYTHON AND NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
    tessic_add_test(line_python_package
                    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/line/python_package.sh ${TESSIC_SYSTEM_PYTHON}
                            ${PROJECT_SOURCE_DIR} $<TARGET_FILE:tessic_line> $<TARGET_FILE:tessic-vtool>
                            ${CMAKE_BINARY_DIR}/test-tmp
                    LABELS line TIMEOUT 300)
  endif()
endif()
