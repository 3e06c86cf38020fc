# The core's tests: one program per module (tests/test_<module>.cpp), and the
# tests that cut across the modules (tests/crosscut/). Their cases share the
# exception log beside their program, so they run one at a time (SERIAL);
# different programs run in parallel. Label i686: run again by the 32-bit
# phase (the shipped build is 32-bit x86).
if(NOT TESSIC_BUILD_TESTS)
  return()
endif()

set(core_libs tessic_core tessic_signals)
set(core_defs TESSIC_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

foreach(module q15 synth fsk_modulator cid_decoder filesystem seh_guard)
  tessic_add_test(test_${module} SOURCES ${PROJECT_SOURCE_DIR}/tests/test_${module}.cpp
                  LIBRARIES ${core_libs} DEFINITIONS ${core_defs} SERIAL LABELS unit)
endforeach()
tessic_add_test(test_voice_agc SOURCES ${PROJECT_SOURCE_DIR}/tests/test_voice_agc.cpp
                LIBRARIES ${core_libs} DEFINITIONS ${core_defs} SERIAL LABELS unit i686)
# These read or write the tool's profile (the DTMF detector's init, the tool's
# construction, the profile layer itself).
foreach(module dtmf_decoder profile)
  tessic_add_test(test_${module} SOURCES ${PROJECT_SOURCE_DIR}/tests/test_${module}.cpp
                  LIBRARIES ${core_libs} DEFINITIONS ${core_defs} SERIAL WINDOWS_LOCKS windows_profile
                  LABELS unit i686)
endforeach()
tessic_add_test(test_vaxo_toolbox SOURCES ${PROJECT_SOURCE_DIR}/tests/test_vaxo_toolbox.cpp
                LIBRARIES ${core_libs} DEFINITIONS ${core_defs} SERIAL WINDOWS_LOCKS windows_profile LABELS unit)

# test_exception_log also runs a small helper process, to see the
# process-wide log created at load and its exit record written at unload.
add_executable(exception_log_child ${PROJECT_SOURCE_DIR}/tests/exception_log_child.cpp)
target_link_libraries(exception_log_child PRIVATE tessic_core tessic_flags)
tessic_add_test(test_exception_log SOURCES ${PROJECT_SOURCE_DIR}/tests/test_exception_log.cpp
                LIBRARIES ${core_libs} DEPENDS exception_log_child
                DEFINITIONS ${core_defs} TESSIC_EXCEPTION_LOG_CHILD="$<TARGET_FILE:exception_log_child>"
                SERIAL LABELS unit)

# The cases that permissions must stop (an unreadable profile, a read-only
# folder) skip themselves under root, as CI runs: run them again as the
# unprivileged user scripts/setup.sh creates.
if(NOT WIN32)
  tessic_add_test(profile_permissions_unprivileged
                  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/run_unprivileged.sh tessic-test
                          $<TARGET_FILE:test_profile>
                          "ProfileFile.UnreadableFileIsNeitherReadNorReplaced:ProfileFile.ReadOnlyFolderIsNotWritten"
                  SKIP_RETURN_CODE 77 LABELS unit)
endif()

# Across the modules: the block paths against the plain code, faults and
# failing sinks, threads, allocation failures, allocations on the audio path.
foreach(name faults concurrency out_of_memory audio_path_allocations)
  tessic_add_test(test_${name} SOURCES ${PROJECT_SOURCE_DIR}/tests/crosscut/test_${name}.cpp
                  LIBRARIES ${core_libs} DEFINITIONS ${core_defs} SERIAL WINDOWS_LOCKS windows_profile
                  LABELS crosscut)
endforeach()
if(NOT WIN32)
  tessic_add_test(profile_faults_unprivileged
                  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/run_unprivileged.sh tessic-test
                          $<TARGET_FILE:test_faults> "ProfileFaults.UnreadableFileIsNotReplaced"
                  SKIP_RETURN_CODE 77 LABELS crosscut)
endif()
foreach(name fast_paths block_schedule line_batch)
  tessic_add_test(test_${name} SOURCES ${PROJECT_SOURCE_DIR}/tests/crosscut/test_${name}.cpp
                  LIBRARIES ${core_libs} DEFINITIONS ${core_defs} SERIAL WINDOWS_LOCKS windows_profile
                  LABELS crosscut i686)
endforeach()

# The AVX2 and AVX-512 sets' objects define no code that the linker could
# pick for callers elsewhere (no weak or unique symbols: inline functions or
# templates built with their flags). ELF objects only.
if(TARGET tessic_kernels_avx2 AND TARGET tessic_kernels_avx512 AND NOT WIN32)
  tessic_add_test(kernel_objects_share_no_code
                  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
                          "-DOBJECTS=$<TARGET_OBJECTS:tessic_kernels_avx2>;$<TARGET_OBJECTS:tessic_kernels_avx512>"
                          -P ${PROJECT_SOURCE_DIR}/tests/build/check_isa_objects.cmake
                  LABELS build)
endif()

# What may include what: the layers of docs/architecture.md.
tessic_add_test(include_layers COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
                                       -P ${PROJECT_SOURCE_DIR}/tests/build/check_include_layers.cmake
                LABELS build)
