# test_exception_log runs a small helper process to see the process-wide log
# created at load and its exit record written at unload.
if(TESSIC_BUILD_TESTS AND TARGET test_exception_log)
  add_executable(exception_log_child ${PROJECT_SOURCE_DIR}/tests/exception_log_child.cpp)
  target_link_libraries(exception_log_child PRIVATE tessic_core tessic_flags)
  add_dependencies(test_exception_log exception_log_child)
  target_compile_definitions(test_exception_log PRIVATE
    TESSIC_EXCEPTION_LOG_CHILD="$<TARGET_FILE:exception_log_child>")
endif()
