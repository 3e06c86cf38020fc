# What `cmake --install` puts beside the library (shared_library.cmake): the
# program, its manual pages, shell completion, documents and the service
# unit for `listen`; and the check that nothing it loads is GPL-only.
if(NOT TESSIC_BUILD_HOST)
  return()
endif()

if(TESSIC_BUILD_TESTS)
  # The licence check on made-up ldd listings and on the program as built.
  tessic_add_test(linked_licences
                  COMMAND ${PROJECT_SOURCE_DIR}/tests/build/check_linked_licences_cases.sh
                          ${PROJECT_SOURCE_DIR}/scripts/check_linked_licences.sh
                          $<TARGET_FILE:tessic-vtool> $<TARGET_FILE:tessic_vtool>
                  LABELS host)
endif()
