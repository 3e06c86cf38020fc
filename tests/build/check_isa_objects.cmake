# Fails when an instruction-set kernel object defines a weak or unique
# symbol: an inline function or template instance built with that set's
# flags, which the linker may keep for every caller in the program, including
# callers on CPUs without that instruction set.
#   cmake -DNM=nm -DOBJECTS="a.o;b.o" -P check_isa_objects.cmake
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} --defined-only -C ${object} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  set(shared "")
  foreach(line IN LISTS lines)
    # Weak (W, V) and unique (u) definitions; DW.ref.* are the exception
    # tables' pointers to the personality routine, data.
    if(line MATCHES "^[0-9a-f]+ [WVu] " AND NOT line MATCHES " DW\\.ref\\.")
      string(APPEND shared "\n  ${line}")
    endif()
  endforeach()
  if(shared)
    message(FATAL_ERROR "${object} defines code other objects may share:${shared}")
  endif()
  message(STATUS "${object}: no shared definitions")
endforeach()
