# Checks that the Linux release binary is built as distributions build theirs: position-independent
# and self-contained (static-pie), full RELRO with immediate binding, a non-executable stack, and
# a stack canary in main.
#   READELF, OBJDUMP  the binutils to read it with
#   PROGRAM           the executable

execute_process(COMMAND ${READELF} -W -h -l -d ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
execute_process(COMMAND ${OBJDUMP} -d --disassemble=main ${PROGRAM} OUTPUT_VARIABLE main_code)
if(failed)
  message(FATAL_ERROR "${READELF} could not read ${PROGRAM}")
endif()

set(problems "")
foreach(check IN ITEMS
    "Type:[ \t]+DYN|not position-independent"
    "GNU_RELRO|no RELRO segment"
    "\\(FLAGS\\)[^\n]*BIND_NOW|no BIND_NOW"
    "\\(FLAGS_1\\)[^\n]*NOW[^\n]*PIE|no NOW and PIE in FLAGS_1"
    "GNU_STACK[^\n]* RW |no non-executable GNU_STACK")
  string(REPLACE "|" ";" check "${check}")
  list(GET check 0 wanted)
  list(GET check 1 problem)
  if(NOT headers MATCHES "${wanted}")
    string(APPEND problems "  ${problem}\n")
  endif()
endforeach()
if(headers MATCHES "INTERP")
  string(APPEND problems "  asks for a program interpreter: not statically linked\n")
endif()
if(NOT main_code MATCHES "__stack_chk_fail")
  string(APPEND problems "  main has no stack protector\n")
endif()

if(problems)
  message(FATAL_ERROR "${PROGRAM}:\n${problems}")
endif()
