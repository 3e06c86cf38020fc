# What `cmake --install` puts beside the library (shared_library.cmake): the
# program, its manual pages, shell completion, documents and the service
# unit for `listen`; and the checks that these stay true to the program and
# that nothing it loads is GPL-only. Install components: runtime (the
# library), line (the line analysis, line.cmake), python (its Python
# package, line.cmake), development (headers, CMake package, pkg-config
# file) and program (everything here); the Debian packages follow them (packages.cmake).
if(NOT TESSIC_BUILD_HOST)
  return()
endif()
include(GNUInstallDirs)

set(TESSIC_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tessic-vtool)
set(TESSIC_LISTEN_CONF_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tessic-vtool/listen)
set(TESSIC_PROGRAM_PATH ${CMAKE_INSTALL_FULL_BINDIR}/tessic-vtool)
# Relative to the prefix: /usr/lib/systemd/system for the packages,
# /usr/local/lib/systemd/system (which systemd reads too) by default.
set(TESSIC_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Where the systemd unit of listen is installed")

install(TARGETS tessic-vtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)

# Manual pages, the version filled in and compressed as Debian keeps them.
set(TESSIC_MAN_PAGES tessic-vtool tessic-vtool-analyze tessic-vtool-synth tessic-vtool-demo tessic-vtool-listen)
find_program(TESSIC_GZIP gzip REQUIRED)
set(man_outputs)
foreach(page IN LISTS TESSIC_MAN_PAGES)
  set(VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     COMMAND ${TESSIC_GZIP} -9nkf ${CMAKE_BINARY_DIR}/man/${page}.1
                     DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 VERBATIM)
  list(APPEND man_outputs ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(tessic_man_pages ALL DEPENDS ${man_outputs})
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/tessic-vtool.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME tessic-vtool COMPONENT program)

# zsh: site-functions under /usr/local; the package puts it where Debian's
# zsh looks for packages' completions (packages.cmake's build sets
# share/zsh/vendor-completions).
set(TESSIC_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions
    CACHE STRING "Where the zsh completion is installed")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/completion/_tessic-vtool
        DESTINATION ${TESSIC_ZSH_COMPLETION_DIR} COMPONENT program)

configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/tessic-vtool-listen@.service.in
               ${CMAKE_BINARY_DIR}/systemd/tessic-vtool-listen@.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/systemd/tessic-vtool-listen@.service
        DESTINATION ${TESSIC_SYSTEMD_UNIT_DIR} COMPONENT program)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/systemd/listen.conf.example
        DESTINATION ${TESSIC_DOC_DIR} COMPONENT program)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${TESSIC_DOC_DIR}/docs COMPONENT program
        PATTERN man EXCLUDE)

# Each package's copyright and changelog, where Debian looks for them
# (/usr/share/doc/<package>/), for every component.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
                   COMMAND ${TESSIC_GZIP} -9nkf ${CMAKE_BINARY_DIR}/debian/changelog
                   DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(tessic_debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
foreach(pair IN ITEMS "runtime;libtessic-vtool${PROJECT_VERSION_MAJOR}" "line;libtessic-line1" "development;libtessic-vtool-dev"
                      "program;tessic-vtool" "python;python3-tessic")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

if(TESSIC_BUILD_TESTS)
  # The licence check on made-up ldd listings and on the program as built.
  tessic_add_test(linked_licences
                  COMMAND ${PROJECT_SOURCE_DIR}/tests/build/check_linked_licences_cases.sh
                          ${PROJECT_SOURCE_DIR}/scripts/check_linked_licences.sh
                          $<TARGET_FILE:tessic-vtool> $<TARGET_FILE:tessic_vtool>
                  LABELS host)
  # Manual pages and completion against the program's own --help: every
  # option of every command is in both; the pages format without a warning.
  tessic_add_test(manuals_match_program
                  COMMAND ${PROJECT_SOURCE_DIR}/tests/build/check_manuals.sh $<TARGET_FILE:tessic-vtool>
                          ${CMAKE_BINARY_DIR}/man ${PROJECT_SOURCE_DIR}/packaging/completion/tessic-vtool.bash
                          ${PROJECT_SOURCE_DIR}/packaging/completion/_tessic-vtool
                  LABELS host)
  # scripts/demo.sh's package groups hold what the program's build finds.
  tessic_add_test(demo_packages_suffice
                  COMMAND ${PROJECT_SOURCE_DIR}/tests/build/check_demo_packages.sh ${PROJECT_SOURCE_DIR}
                  SKIP_RETURN_CODE 77 LABELS build)
  # The service unit as systemd reads it, where systemd-analyze is there.
  find_program(TESSIC_SYSTEMD_ANALYZE systemd-analyze)
  if(TESSIC_SYSTEMD_ANALYZE)
    tessic_add_test(listen_unit_verifies
                    COMMAND ${PROJECT_SOURCE_DIR}/tests/build/check_listen_unit.sh ${TESSIC_SYSTEMD_ANALYZE}
                            ${CMAKE_BINARY_DIR}/systemd/tessic-vtool-listen@.service $<TARGET_FILE:tessic-vtool>
                    LABELS host)
  endif()
endif()
