# Tests of tessic-vtool's inputs besides audio files by name, and of live
# capture, through the built program (included by cmake/targets/cli.cmake,
# where the program is defined).
tessic_add_test(test_cli_inputs SOURCES ${PROJECT_SOURCE_DIR}/tests/cli/test_cli_inputs.cpp
                LIBRARIES tessic_audio nlohmann_json::nlohmann_json DEPENDS tessic-vtool
                DEFINITIONS TESSIC_VTOOL_PROGRAM="$<TARGET_FILE:tessic-vtool>" TESSIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                LABELS cli)
# Capture through ALSA's file plugin: no sound hardware needed. Overruns and
# a lost device come from a shim preloaded into the program; it is built
# without sanitizers, as it runs in front of the program's own runtime.
add_library(alsa_fault_shim MODULE ${PROJECT_SOURCE_DIR}/tests/cli/alsa_fault_shim.cpp)
target_link_libraries(alsa_fault_shim PRIVATE tessic_flags PkgConfig::TESSIC_ALSA ${CMAKE_DL_LIBS})
target_compile_options(alsa_fault_shim PRIVATE -fno-sanitize=all)
tessic_add_test(test_cli_listen SOURCES ${PROJECT_SOURCE_DIR}/tests/cli/test_cli_listen.cpp
                LIBRARIES tessic_audio tessic_callerid tessic_signals nlohmann_json::nlohmann_json
                DEPENDS tessic-vtool alsa_fault_shim
                DEFINITIONS TESSIC_VTOOL_PROGRAM="$<TARGET_FILE:tessic-vtool>" TESSIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                TESSIC_ALSA_FAULT_SHIM="$<TARGET_FILE:alsa_fault_shim>"
                LABELS cli)
# The README's GNU parallel recipe on local job slots, against one analyze.
tessic_add_test(cli_parallel_recipe COMMAND bash ${PROJECT_SOURCE_DIR}/tests/cli/parallel_recipe.sh
                $<TARGET_FILE:tessic-vtool> ${CMAKE_BINARY_DIR}/test-tmp LABELS cli TIMEOUT 300)
# Parts of listen on their own: live caller-ID messages, the events feed.
tessic_add_test(test_live_parts SOURCES ${PROJECT_SOURCE_DIR}/tests/cli/test_live_parts.cpp
                ${PROJECT_SOURCE_DIR}/host/line/live_cid_assembler.cpp ${PROJECT_SOURCE_DIR}/host/cli/line_event_feed.cpp
                ${PROJECT_SOURCE_DIR}/host/cli/terminal_name.cpp
                LIBRARIES tessic_events tessic_callerid tessic_signals Threads::Threads LABELS cli)
