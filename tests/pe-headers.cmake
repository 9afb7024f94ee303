# Checks that the .exe is a 32-bit x86 console image with ASLR and DEP, importing only system DLLs.
#   OBJDUMP  the cross toolchain's objdump
#   PROGRAM  the executable

execute_process(COMMAND ${OBJDUMP} -f -p ${PROGRAM}
  OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} could not read ${PROGRAM}")
endif()

set(problems "")
foreach(wanted
    "file format pei-i386"
    "architecture: i386,"
    "Magic[ \t]+010b[ \t]+\\(PE32\\)"
    "Subsystem[ \t]+00000003[ \t]+\\(Windows CUI\\)")
  if(NOT headers MATCHES "${wanted}")
    string(APPEND problems "  no '${wanted}'\n")
  endif()
endforeach()

if(headers MATCHES "DllCharacteristics[ \t]+([0-9a-fA-F]+)")
  set(flags "0x${CMAKE_MATCH_1}")
  foreach(flag IN ITEMS DYNAMIC_BASE:0x40 NX_COMPAT:0x100)
    string(REPLACE ":" ";" flag ${flag})
    list(GET flag 0 flag_name)
    list(GET flag 1 flag_bit)
    math(EXPR set "${flags} & ${flag_bit}")
    if(NOT set)
      string(APPEND problems "  ${flag_name} is off (DllCharacteristics ${flags})\n")
    endif()
  endforeach()
else()
  string(APPEND problems "  no DllCharacteristics\n")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
string(REPLACE "DLL Name: " "" imports "${imports}")
string(TOLOWER "${imports}" imports)
list(SORT imports)
if(NOT imports STREQUAL "kernel32.dll;msvcrt.dll")
  string(APPEND problems "  imports '${imports}', not just KERNEL32.dll and msvcrt.dll\n")
endif()

if(problems)
  message(FATAL_ERROR "${PROGRAM}:\n${problems}")
endif()
