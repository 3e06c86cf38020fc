# libtessic_vtool: the shared library a host loads. It holds the whole core and
# exports exactly one symbol, create_tessic_vtool.
add_library(tessic_vtool SHARED ${PROJECT_SOURCE_DIR}/cmake/templates/empty.cpp)
target_link_libraries(tessic_vtool PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tessic_core>" tessic_flags)
target_include_directories(tessic_vtool PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:include>)
set_target_properties(tessic_vtool PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# A shared library exports what its version script names and nothing else
# (the script also hides the standard library's inline instantiations), and
# links with no symbol left undefined.
function(tessic_export_only target map)
  if(NOT WIN32 AND NOT APPLE)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}" "LINKER:--no-undefined")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()
tessic_export_only(tessic_vtool ${PROJECT_SOURCE_DIR}/cmake/templates/tessic_vtool.map)

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
# Components: runtime (the versioned library and its soname link) and
# development (the unversioned link, header, CMake package, pkg-config file).
install(TARGETS tessic_vtool EXPORT tessic_vtoolTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/tessic_vtool.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT tessic_vtoolTargets NAMESPACE tessic_vtool:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tessic_vtool
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/templates/tessic_vtoolConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tessic_vtoolConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tessic_vtool)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tessic_vtoolConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tessic_vtoolConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/tessic_vtoolConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tessic_vtool COMPONENT development)
configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/tessic_vtool.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tessic_vtool.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tessic_vtool.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(TESSIC_BUILD_TESTS AND NOT WIN32)
  # Loaded with dlopen, as a host loads it; exactly one exported symbol.
  tessic_add_test(test_shared_library SOURCES ${PROJECT_SOURCE_DIR}/tests/shared/test_shared_library.cpp
                  LIBRARIES tessic_signals ${CMAKE_DL_LIBS} DEPENDS tessic_vtool
                  DEFINITIONS TESSIC_VTOOL_SO="$<TARGET_FILE:tessic_vtool>" LABELS shared)
  tessic_add_test(shared_library_exports
                  COMMAND ${PROJECT_SOURCE_DIR}/tests/shared/check_exports.sh $<TARGET_FILE:tessic_vtool> LABELS shared)
endif()
