# What tessic_vtool.dll shows a host: exactly one export, create_tessic_vtool
# (no decorated "@8" or C++ name), and imports from KERNEL32 and msvcrt only,
# among them the kernel calls the library is built on.
# cmake -DDLL=<tessic_vtool.dll> -DOBJDUMP=<objdump> -P check_dll_tables.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

# Export names: the lines after "[Ordinal/Name Pointer] Table" up to a blank line.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" names_block "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" names "${names_block}")
list(TRANSFORM names REPLACE "^\\[ *[0-9]+\\] " "")
if(NOT names STREQUAL "create_tessic_vtool")
  message(FATAL_ERROR "exports of ${DLL}: '${names}', want only create_tessic_vtool")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(NOT lower MATCHES "^(kernel32|msvcrt)\\.dll$")
    message(FATAL_ERROR "${DLL} imports ${dll}; only KERNEL32.dll and msvcrt.dll are allowed")
  endif()
endforeach()

foreach(call IN ITEMS GetPrivateProfileIntA WritePrivateProfileStringA GetModuleFileNameA GetLocalTime
                      FindFirstFileA FindClose CreateDirectoryA _fsopen)
  if(NOT dump MATCHES "[ \t]${call}\n")
    message(FATAL_ERROR "${DLL} does not import ${call}")
  endif()
endforeach()
message(STATUS "exports: ${names}; imports: ${imports}")
