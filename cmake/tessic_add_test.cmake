# tessic_add_test(<name> ...): every test of the project is declared by one
# call, which holds its whole recipe.
#
#   tessic_add_test(<name>
#     [SOURCES <file>...]       a GoogleTest program <name> built from these
#                               (its main is GoogleTest's); its cases are
#                               discovered as tests
#     [COMMAND <arg>...]        or: one plain test running this command
#     [LIBRARIES <target>...]   linked into the program (besides tessic_flags
#                               and GoogleTest)
#     [DEFINITIONS <def>...]    compile definitions of the program
#     [DEPENDS <target>...]     built before the program (programs it runs)
#     [SERIAL]                  its cases run one at a time (they share the
#                               exception log beside the program)
#     [LOCKS <lock>...]         CTest resource locks held by every case
#     [WINDOWS_LOCKS <lock>...] locks held on Windows builds only
#     [LABELS <label>...]       CTest labels (ctest -L <label>)
#     [ENVIRONMENT <var=value>...]  besides TESSIC_TEST_TMP
#     [TIMEOUT <seconds>]
#     [SKIP_RETURN_CODE <code>] [PASS_REGULAR_EXPRESSION <regex>])  plain tests
#
# Every case gets TESSIC_TEST_TMP, the scratch folder (as a Windows path on
# a Windows build run under Wine). For each label L the target tests_L
# builds every program labelled L (the 32-bit phase builds tests_i686).
#
# The locks used: windows_profile, the tool's profile file, which on Windows
# is the one file of that name in the Windows directory for every process.
#
# tessic_check_declared_tests() (at the end of the configuration) fails when
# a test source under tests/ belongs to no declared test.

function(tessic_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SERIAL" "PASS_REGULAR_EXPRESSION;SKIP_RETURN_CODE;TIMEOUT"
                        "SOURCES;COMMAND;LIBRARIES;DEFINITIONS;DEPENDS;LOCKS;WINDOWS_LOCKS;LABELS;ENVIRONMENT")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tessic_add_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES AND NOT arg_COMMAND)
    message(FATAL_ERROR "tessic_add_test(${name}): SOURCES or COMMAND")
  endif()

  set(locks ${arg_LOCKS})
  if(WIN32)
    list(APPEND locks ${arg_WINDOWS_LOCKS})
  endif()
  if(arg_SERIAL)
    list(APPEND locks ${name})
  endif()
  set(tmp "${CMAKE_BINARY_DIR}/test-tmp")
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    # Under Wine the build tree is on drive Z:. Test programs get their
    # scratch folder as a Windows path, so that what they build from it (log
    # folders, profile paths, command lines) has drive letter and
    # backslashes as on a Windows machine.
    string(REPLACE "/" "\\" tmp "Z:${tmp}")
  endif()
  set(environment "TESSIC_TEST_TMP=${tmp}" ${arg_ENVIRONMENT})

  if(arg_SOURCES)
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} tessic_flags GTest::gtest GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
    if(arg_DEPENDS)
      add_dependencies(${name} ${arg_DEPENDS})
    endif()
    foreach(src IN LISTS arg_SOURCES)
      get_filename_component(src ${src} ABSOLUTE)
      set_property(GLOBAL APPEND PROPERTY TESSIC_DECLARED_TEST_SOURCES ${src})
    endforeach()
    foreach(label IN LISTS arg_LABELS)
      set_property(GLOBAL APPEND PROPERTY TESSIC_TEST_LABELS ${label})
      set_property(GLOBAL APPEND PROPERTY TESSIC_TESTS_LABELLED_${label} ${name})
    endforeach()
  endif()

  if(arg_COMMAND)
    add_test(NAME ${name} COMMAND ${arg_COMMAND})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    if(locks)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
    if(arg_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
    endif()
    foreach(prop PASS_REGULAR_EXPRESSION SKIP_RETURN_CODE TIMEOUT)
      if(DEFINED arg_${prop})
        set_tests_properties(${name} PROPERTIES ${prop} "${arg_${prop}}")
      endif()
    endforeach()
    return()
  endif()

  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  # The properties go on the discovered cases from a file that CTest reads
  # after the discovery's own (gtest_discover_tests' PROPERTIES would split
  # list values).
  set(props "")
  string(APPEND props " ENVIRONMENT [==[${environment}]==]")
  if(DEFINED arg_TIMEOUT)
    string(APPEND props " TIMEOUT ${arg_TIMEOUT}")
  endif()
  if(locks)
    string(APPEND props " RESOURCE_LOCK [==[${locks}]==]")
  endif()
  if(arg_LABELS)
    string(APPEND props " LABELS [==[${arg_LABELS}]==]")
  endif()
  set(file ${CMAKE_BINARY_DIR}/test-properties/${name}.cmake)
  file(WRITE ${file} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES${props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# One target per label that builds the programs carrying it.
function(tessic_label_targets)
  get_property(labels GLOBAL PROPERTY TESSIC_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    get_property(programs GLOBAL PROPERTY TESSIC_TESTS_LABELLED_${label})
    add_custom_target(tests_${label} DEPENDS ${programs})
  endforeach()
endfunction()

# Every tests/**/test_*.cpp must be the source of a declared test. Checked
# where everything but the Windows-only programs is built (Linux, host and
# tests on), which every change goes through.
function(tessic_check_declared_tests)
  if(WIN32 OR NOT TESSIC_BUILD_HOST OR NOT TESSIC_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/test_*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/win32_host/")
  get_property(declared GLOBAL PROPERTY TESSIC_DECLARED_TEST_SOURCES)
  set(missing "")
  foreach(src IN LISTS sources)
    if(NOT src IN_LIST declared)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
      string(APPEND missing "\n  ${rel}")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "test sources that no tessic_add_test() declares:${missing}")
  endif()
endfunction()
