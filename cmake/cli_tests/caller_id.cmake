# Caller ID through the built program: DTMF caller ID, burst diagnostics,
# message recovery and DTMF masking (included by cmake/targets/cli.cmake).
add_executable(test_cli_caller_id ${PROJECT_SOURCE_DIR}/tests/cli/test_cli_caller_id.cpp)
target_link_libraries(test_cli_caller_id PRIVATE tessic_audio tessic_synth tessic_flags nlohmann_json::nlohmann_json
                      GTest::gtest GTest::gtest_main)
target_include_directories(test_cli_caller_id PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(test_cli_caller_id PRIVATE TESSIC_VTOOL_PROGRAM="$<TARGET_FILE:tessic-vtool>"
                           TESSIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(test_cli_caller_id tessic-vtool)
gtest_discover_tests(test_cli_caller_id DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "TESSIC_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
