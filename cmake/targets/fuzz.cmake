# Fuzz targets, fuzz/fuzz_<target>.cpp, each with its seed corpus in
# fuzz/corpus/<target>/ and found cases kept in fuzz/regressions/<target>/.
#
# TESSIC_BUILD_FUZZ=ON (the "fuzz" preset, Clang): libFuzzer programs, built
# with the whole project under address + undefined sanitizers and coverage
# instrumentation; the target fuzz_all builds them all, and each one's test
# (label fuzzing, fuzz/run_target.sh) fuzzes it for a while; scripts/fuzz.sh
# builds and runs them.
# OFF (every other build): the same targets linked with a standalone driver
# and run as tests over their corpus, regressions and a batch of mutated
# inputs, so the suite (and its asan and tsan runs) replays every case.
# (The option TESSIC_BUILD_FUZZ is declared in CMakeLists.txt.)
# The targets and their driver use POSIX files and paths; fuzzing runs on Linux.
if(WIN32)
  return()
endif()

set(targets fuzz_tool fuzz_block_paths fuzz_profile_text)
set(libs_fuzz_tool tessic_core)
set(libs_fuzz_block_paths tessic_core)
set(libs_fuzz_profile_text tessic_core)
set(runs_fuzz_tool 1000)
set(runs_fuzz_block_paths 300)
set(runs_fuzz_profile_text 20000)
# The host's parsers exist when the host is built.
if(TARGET tessic_callerid)
  list(APPEND targets fuzz_cid_message)
  set(libs_fuzz_cid_message tessic_callerid)
  set(runs_fuzz_cid_message 20000)
endif()
# The line analysis reaches the tool through the shared libtessic_vtool,
# which the libFuzzer build does not link (its sanitizer runtime stays out of
# shared libraries): there fuzz_line is replayed, under asan and tsan, only.
if(TARGET tessic_line AND NOT TESSIC_BUILD_FUZZ)
  list(APPEND targets fuzz_line)
  set(libs_fuzz_line tessic_line nlohmann_json::nlohmann_json)
  set(runs_fuzz_line 200)
endif()
# The audio reader (libsndfile): by name against standard input.
if(TARGET tessic_audio)
  list(APPEND targets fuzz_audio_reader)
  set(libs_fuzz_audio_reader tessic_audio)
  set(runs_fuzz_audio_reader 3000)
endif()
if(TARGET tessic_events)
  list(APPEND targets fuzz_line_events)
  set(libs_fuzz_line_events tessic_events)
  set(runs_fuzz_line_events 20000)
endif()

if(TESSIC_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TESSIC_BUILD_FUZZ needs Clang (libFuzzer); use the fuzz preset")
  endif()
  add_custom_target(fuzz_all)
  # The signal-processing kernels compare numbers millions of times per
  # input: comparison tracing there costs more than half the run and guides
  # nothing (their branches depend on sample values, not on input bytes the
  # fuzzer could match). Edge coverage stays.
  # (Appended: the kernel sets keep their instruction-set flags.)
  file(GLOB_RECURSE dsp_sources ${PROJECT_SOURCE_DIR}/src/dsp/*.cpp)
  set_property(SOURCE ${dsp_sources} TARGET_DIRECTORY tessic_core APPEND PROPERTY
               COMPILE_OPTIONS "-fno-sanitize-coverage=trace-cmp")
endif()
foreach(t IN LISTS targets)
  add_executable(${t} ${PROJECT_SOURCE_DIR}/fuzz/${t}.cpp)
  target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${t} PRIVATE ${libs_${t}} tessic_flags)
  if(TESSIC_BUILD_FUZZ)
    target_link_options(${t} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_all ${t})
    # Fuzzing for TESSIC_FUZZ_SECONDS (scripts/fuzz.sh runs these).
    tessic_add_test(${t}_fuzzing COMMAND ${PROJECT_SOURCE_DIR}/fuzz/run_target.sh $<TARGET_FILE:${t}> ${CMAKE_BINARY_DIR}
                    LABELS fuzzing)
  else()
    target_sources(${t} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/standalone_driver.cpp)
    if(TESSIC_BUILD_TESTS)
      tessic_add_test(${t}_replay COMMAND ${t} --runs ${runs_${t}}
                      ${PROJECT_SOURCE_DIR}/fuzz/corpus/${t} ${PROJECT_SOURCE_DIR}/fuzz/regressions/${t}
                      LABELS fuzz)
    endif()
  endif()
endforeach()

# The seed corpora are generated from the synthesiser and the message builder:
#   build/default/fuzz_make_corpus fuzz/corpus
if(NOT TESSIC_BUILD_FUZZ)
  add_executable(fuzz_make_corpus ${PROJECT_SOURCE_DIR}/fuzz/make_corpus.cpp)
  target_link_libraries(fuzz_make_corpus PRIVATE tessic_signals tessic_flags)
endif()
