# Checks that a Linux release binary is built as distributions build theirs: full RELRO, a
# non-executable stack and a stack canary in main, and, as LINKAGE says, self-contained and
# position-independent (static-pie), self-contained only (static, where the C library cannot start
# a static-pie), or position-independent and dynamically linked (pie), with immediate binding
# wherever there is a dynamic section.
#   READELF, OBJDUMP  the binutils to read it with
#   PROGRAM           the executable
#   OBJECT            main's object file, whose relocations name what main calls (on MIPS the
#                     linked program calls through its GOT, and no name shows)
#   LINKAGE           static-pie, static or pie

# The tools whose output is read here print in the user's language otherwise.
set(ENV{LC_ALL} C)
execute_process(COMMAND ${READELF} -W -h -l -d ${PROGRAM}
  OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
execute_process(COMMAND ${OBJDUMP} -dr --disassemble=main ${OBJECT} OUTPUT_VARIABLE main_code)
if(failed)
  message(FATAL_ERROR "${READELF} could not read ${PROGRAM}")
endif()

set(checks
  "GNU_RELRO|no RELRO segment"
  "GNU_STACK[^\n]* RW |no non-executable GNU_STACK")
if(LINKAGE MATCHES "pie$")
  list(APPEND checks
    "Type:[ \t]+DYN|not position-independent"
    "\\(FLAGS\\)[^\n]*BIND_NOW|no BIND_NOW"
    "\\(FLAGS_1\\)[^\n]*NOW[^\n]*PIE|no NOW and PIE in FLAGS_1")
endif()
set(problems "")
foreach(check IN LISTS checks)
  string(REPLACE "|" ";" check "${check}")
  list(GET check 0 wanted)
  list(GET check 1 problem)
  if(NOT headers MATCHES "${wanted}")
    string(APPEND problems "  ${problem}\n")
  endif()
endforeach()
if(LINKAGE MATCHES "^static" AND headers MATCHES "INTERP")
  string(APPEND problems "  asks for a program interpreter: not statically linked\n")
elseif(LINKAGE STREQUAL "pie" AND NOT headers MATCHES "INTERP")
  string(APPEND problems "  asks for no program interpreter: not dynamically linked\n")
endif()
if(NOT main_code MATCHES "__stack_chk_fail")
  string(APPEND problems "  main has no stack protector\n")
endif()

if(problems)
  message(FATAL_ERROR "${PROGRAM}:\n${problems}")
endif()
