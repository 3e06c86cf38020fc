# Cross builds have no GoogleTest for the target: build it from the sources
# Debian's googletest package installs, and answer find_package(GTest) with
# those targets. Loaded through CMAKE_PROJECT_TOP_LEVEL_INCLUDES.
set(TESSIC_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources for cross builds")

macro(tessic_provide_dependency method package)
  if("${package}" STREQUAL "GTest" AND NOT TARGET GTest::gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${TESSIC_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
    # GoogleTest names its targets GTest::gtest, GTest::gtest_main, ... itself.
    set(GTest_FOUND TRUE)
  elseif("${package}" STREQUAL "GTest")
    set(GTest_FOUND TRUE)
  endif()
endmacro()

cmake_language(SET_DEPENDENCY_PROVIDER tessic_provide_dependency SUPPORTED_METHODS FIND_PACKAGE)
