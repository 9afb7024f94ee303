# Checks that the .exe is a 32-bit x86 console image with ASLR and DEP, importing only system DLLs,
# that it carries no link time, and that it carries its version information.
#   OBJDUMP  the cross toolchain's objdump
#   PROGRAM  the executable
#   VERSION, DESCRIPTION  what its version information must say

set(ENV{TZ} UTC0) # objdump shows the header's time stamp in local time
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
    "Subsystem[ \t]+00000003[ \t]+\\(Windows CUI\\)"
    # No time stamp, so that every build of one commit is the same file.
    "Time/Date[ \t]+Thu Jan  1 00:00:00 1970")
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

# VERSIONINFO keeps each name next to its value, in UTF-16.
file(STRINGS ${PROGRAM} texts ENCODING UTF-16LE)
string(REPLACE ";" "\n" texts "\n${texts}\n")
foreach(pair IN ITEMS
    "FileVersion:${VERSION}"
    "ProductVersion:${VERSION}"
    "ProductName:circle"
    "LegalCopyright:Copyright (c) 2026 The circle authors. MIT License."
    "FileDescription:${DESCRIPTION}")
  string(REPLACE ":" "\n" lines "${pair}")
  string(FIND "${texts}" "\n${lines}\n" found)
  if(found EQUAL -1)
    string(APPEND problems "  no version information '${pair}'\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "${PROGRAM}:\n${problems}")
endif()
