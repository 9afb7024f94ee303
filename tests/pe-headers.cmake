# Checks that the .exe is a 32-bit x86 console image for Windows Vista and later, with ASLR and DEP,
# terminal-server aware, importing only system DLLs, that it carries no link time, and that it
# carries its application manifest and its version information.
#   OBJDUMP  the cross toolchain's objdump
#   PROGRAM  the executable
#   VERSION, DESCRIPTION  what its version information must say
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/common/lists.cmake)

# The tools whose output is read here print in the user's language otherwise.
set(ENV{LC_ALL} C)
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
    "MajorSubsystemVersion[ \t]+6\n"
    "MinorSubsystemVersion[ \t]+0\n"
    # A resource of type 24 (the manifest) with id 1.
    "Entry: ID: 0x000018,[^\n]*\n[^\n]*Name Table[^\n]*\n[^\n]*Entry: ID: 0x000001,"
    # No time stamp, so that every build of one commit is the same file.
    "Time/Date[ \t]+Thu Jan  1 00:00:00 1970")
  if(NOT headers MATCHES "${wanted}")
    string(APPEND problems "  no '${wanted}'\n")
  endif()
endforeach()

if(headers MATCHES "DllCharacteristics[ \t]+([0-9a-fA-F]+)")
  set(flags "0x${CMAKE_MATCH_1}")
  foreach(flag IN ITEMS "DYNAMIC_BASE|0x40" "NX_COMPAT|0x100" "TERMINAL_SERVICE_AWARE|0x8000")
    circle_row("${flag}" flag_name flag_bit)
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

# The manifest is plain text in the resource section.
file(STRINGS ${PROGRAM} manifest REGEX "requestedExecutionLevel|supportedOS")
foreach(wanted IN ITEMS
    "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}" # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}" # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}" # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}" # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}") # 10 and 11
  string(FIND "${manifest}" "${wanted}" found)
  if(found EQUAL -1)
    string(APPEND problems "  no '${wanted}' in the manifest\n")
  endif()
endforeach()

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
