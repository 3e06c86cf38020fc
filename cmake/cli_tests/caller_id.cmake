# Caller ID through the built program: DTMF caller ID, burst diagnostics,
# message recovery and DTMF masking (included by cmake/targets/cli.cmake).
tessic_add_test(test_cli_caller_id SOURCES ${PROJECT_SOURCE_DIR}/tests/cli/test_cli_caller_id.cpp
                LIBRARIES tessic_audio tessic_signals nlohmann_json::nlohmann_json DEPENDS tessic-vtool
                DEFINITIONS TESSIC_VTOOL_PROGRAM="$<TARGET_FILE:tessic-vtool>" TESSIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                LABELS cli)
