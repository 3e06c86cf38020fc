# What may include what (docs/architecture.md): the core (src/) includes only
# itself and the public header; the public header nothing of the project;
# the test signals (signals/) only themselves; the host (host/) never the
# core's internals, which it reaches through the public header alone (the
# line analysis's C header, include/tessic_line.h, is the host's own).
#   cmake -DROOT=<source dir> -P check_include_layers.cmake
set(rules
  "src=^(src/|tessic_vtool\\.h$)"
  "include=^$"
  "signals=^signals/"
  "host=^(host/|signals/|tessic_vtool\\.h$|tessic_line\\.h$)")
set(broken "")
foreach(rule IN LISTS rules)
  string(FIND "${rule}" "=" at)
  string(SUBSTRING "${rule}" 0 ${at} folder)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${rule}" ${at} -1 allowed)
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  foreach(src IN LISTS sources)
    file(STRINGS ${src} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
      if(NOT target MATCHES "${allowed}")
        file(RELATIVE_PATH rel ${ROOT} ${src})
        string(APPEND broken "\n  ${rel} includes \"${target}\"")
      endif()
    endforeach()
  endforeach()
endforeach()
if(broken)
  message(FATAL_ERROR "includes across the layers:${broken}")
endif()
message(STATUS "every include stays within its layer")
