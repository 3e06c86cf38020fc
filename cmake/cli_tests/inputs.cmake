# Tests of tessic-vtool's inputs besides audio files by name, through the
# built program (included by cmake/targets/cli.cmake, where the program is
# defined).
foreach(name test_cli_inputs)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/tests/cli/${name}.cpp)
  target_link_libraries(${name} PRIVATE tessic_audio tessic_flags nlohmann_json::nlohmann_json
                        GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${name} PRIVATE TESSIC_VTOOL_PROGRAM="$<TARGET_FILE:tessic-vtool>"
                             TESSIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(${name} tessic-vtool)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "TESSIC_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endforeach()
