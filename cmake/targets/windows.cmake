# Windows build: the DLL's export table, the test host that loads the DLL and
# the check of what the DLL exports and imports. (The tests that share the
# profile file in the Windows directory declare the lock windows_profile.)
if(NOT WIN32)
  return()
endif()

if(TARGET tessic_vtool)
  # tessic_vtool.dll (no "lib" prefix), exporting create_tessic_vtool only.
  target_sources(tessic_vtool PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/win32/tessic_vtool.def)
  set_target_properties(tessic_vtool PROPERTIES PREFIX "" IMPORT_PREFIX "")
endif()

# What the structured-exception frames cost (a timing program, run by hand;
# no benchmark library exists for this target).
add_executable(seh_guard_cost ${PROJECT_SOURCE_DIR}/bench/win32/seh_guard_cost.cpp)
target_link_libraries(seh_guard_cost PRIVATE tessic_core tessic_signals tessic_flags)

if(NOT TESSIC_BUILD_TESTS)
  return()
endif()

# A Windows host in miniature: loads the DLL beside it and runs calls through
# it; the statically linked core is the bit-exact reference.
tessic_add_test(test_win32_host SOURCES ${PROJECT_SOURCE_DIR}/tests/win32_host/test_win32_host.cpp
                LIBRARIES tessic_core tessic_signals DEPENDS tessic_vtool
                SERIAL WINDOWS_LOCKS windows_profile LABELS windows)
# The same DLL under a host whose failures are structured exceptions.
# (The statically linked core only lends the host a frame that takes a
# structured exception.)
tessic_add_test(test_win32_faults SOURCES ${PROJECT_SOURCE_DIR}/tests/win32_host/test_win32_faults.cpp
                LIBRARIES tessic_core tessic_signals psapi DEPENDS tessic_vtool
                SERIAL WINDOWS_LOCKS windows_profile LABELS windows)
# Exactly one export, system DLLs only.
tessic_add_test(win32_dll_tables
                COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:tessic_vtool> -DOBJDUMP=${CMAKE_OBJDUMP}
                        -P ${PROJECT_SOURCE_DIR}/tests/win32_host/check_dll_tables.cmake
                LABELS windows)
