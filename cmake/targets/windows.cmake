# Windows build: the DLL's export table, the test host that loads the DLL, the
# check of what the DLL exports and imports, and the serialisation of the tests
# that share the profile file in the Windows directory.
if(NOT WIN32)
  return()
endif()

if(TARGET tessic_vtool)
  # tessic_vtool.dll (no "lib" prefix), exporting create_tessic_vtool only.
  target_sources(tessic_vtool PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/win32/tessic_vtool.def)
  set_target_properties(tessic_vtool PROPERTIES PREFIX "" IMPORT_PREFIX "")
endif()

if(NOT TESSIC_BUILD_TESTS)
  return()
endif()

if(TARGET tessic_vtool)
  # A Windows host in miniature: loads the DLL beside it and runs calls
  # through it; the statically linked core is the bit-exact reference.
  add_executable(test_win32_host ${PROJECT_SOURCE_DIR}/tests/win32_host/test_win32_host.cpp)
  target_link_libraries(test_win32_host PRIVATE tessic_core tessic_synth tessic_flags GTest::gtest GTest::gtest_main)
  add_dependencies(test_win32_host tessic_vtool)
  gtest_discover_tests(test_win32_host DISCOVERY_TIMEOUT 60)
  # Exactly one export, system DLLs only.
  add_test(NAME win32_dll_tables COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:tessic_vtool> -DOBJDUMP=${CMAKE_OBJDUMP}
           -P ${PROJECT_SOURCE_DIR}/tests/win32_host/check_dll_tables.cmake)
endif()

# Every test program that may read or write "tessic_vaxo.ini" (the profile
# itself, the DTMF detector's init, the tool's construction) takes one lock, so
# those tests never run at the same time; each resets the file it relies on.
file(GLOB tessic_win32_unit_tests ${PROJECT_SOURCE_DIR}/tests/test_*.cpp)
if(TARGET test_win32_host)
  list(APPEND tessic_win32_unit_tests ${PROJECT_SOURCE_DIR}/tests/win32_host/test_win32_host.cpp)
endif()
set(tessic_profile_lock_script ${CMAKE_BINARY_DIR}/windows_profile_lock.cmake)
set(tessic_profile_lock_text "")
foreach(src IN LISTS tessic_win32_unit_tests)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  file(STRINGS ${src} hits REGEX "profile_sandbox|use_private_profile|profile_get_int|profile_write_string|dtmf_decoder|create_tessic_vtool" LIMIT_COUNT 1)
  if(hits)
    get_filename_component(name ${src} NAME_WE)
    string(APPEND tessic_profile_lock_text
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK \"${name};windows_profile\")\nendif()\n")
  endif()
endforeach()
if(CMAKE_CROSSCOMPILING)
  # Under Wine the build tree is on drive Z:. Test programs get their scratch
  # folder as a Windows path, so that what they build from it (log folders,
  # profile paths, command lines) has drive letter and backslashes as on a
  # Windows machine.
  string(REPLACE "/" "\\\\" tessic_native_tmp "Z:${CMAKE_BINARY_DIR}/test-tmp")
  foreach(src IN LISTS tessic_win32_unit_tests)
    get_filename_component(name ${src} NAME_WE)
    string(APPEND tessic_profile_lock_text
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"TESSIC_TEST_TMP=${tessic_native_tmp}\")\nendif()\n")
  endforeach()
endif()
file(WRITE ${tessic_profile_lock_script} "${tessic_profile_lock_text}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${tessic_profile_lock_script})
# The DTMF quality program's smoke run initialises detectors too (a plain
# test, defined by an earlier fragment).
if(TARGET dtmf_quality)
  set_tests_properties(dtmf_quality_smoke PROPERTIES RESOURCE_LOCK windows_profile)
endif()
