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
                      FindFirstFileA FindClose CreateDirectoryA RtlUnwind _fsopen)
  if(NOT dump MATCHES "[ \t]${call}\n")
    message(FATAL_ERROR "${DLL} does not import ${call}")
  endif()
endforeach()
# The DLL's exception frames need a handler chain the system will walk: the
# image must not declare that it uses no structured exception handling.
string(REGEX MATCH "DllCharacteristics[ \t]+([0-9a-fA-F]+)" characteristics "${dump}")
math(EXPR no_seh "0x${CMAKE_MATCH_1} & 0x400")
if(NOT no_seh EQUAL 0)
  message(FATAL_ERROR "${DLL} is marked IMAGE_DLLCHARACTERISTICS_NO_SEH")
endif()
message(STATUS "exports: ${names}; imports: ${imports}")
