# Benchmark-only pieces: the spandsp peer (a bench dependency, never linked
# into the core) and the driver that bench/callgrind_counts.sh runs. Without
# spandsp both still build, without the peer's cases.
if(TESSIC_BUILD_BENCH)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND AND NOT CMAKE_CROSSCOMPILING)  # the host's spandsp is of the host's architecture
    pkg_check_modules(SPANDSP QUIET IMPORTED_TARGET spandsp)
  endif()
  add_executable(callgrind_driver ${PROJECT_SOURCE_DIR}/bench/callgrind_driver.cpp)
  target_link_libraries(callgrind_driver PRIVATE tessic_core tessic_signals tessic_flags)
  foreach(t callgrind_driver bench_pipeline)
    if(TARGET ${t})
      if(SPANDSP_FOUND)
        target_compile_definitions(${t} PRIVATE TESSIC_BENCH_SPANDSP=1)
        target_link_libraries(${t} PRIVATE PkgConfig::SPANDSP)
      else()
        target_compile_definitions(${t} PRIVATE TESSIC_BENCH_SPANDSP=0)
      endif()
    endif()
  endforeach()
  if(NOT SPANDSP_FOUND)
    message(STATUS "spandsp not found: the benchmarks run without the peer")
  endif()
endif()

# What analyze spends beyond the tool on a recording (docs/performance.md).
if(TESSIC_BUILD_BENCH AND TESSIC_BUILD_HOST)
  add_executable(analyze_overhead ${PROJECT_SOURCE_DIR}/bench/analyze_overhead.cpp)
  target_link_libraries(analyze_overhead PRIVATE tessic_line_core tessic_files tessic_flags)
endif()
