# Checks which floating-point unit a 32-bit x86 build of main computes with, from its object file:
# SSE2 code uses the xmm registers; x87 code uses none of them.
#   OBJDUMP  the toolchain's objdump
#   OBJECT   main's object file
#   UNIT     sse or x87

# The tools whose output is read here print in the user's language otherwise.
set(ENV{LC_ALL} C)
execute_process(COMMAND ${OBJDUMP} -d ${OBJECT} OUTPUT_VARIABLE code RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} could not read ${OBJECT}")
endif()
if(UNIT STREQUAL "sse" AND NOT code MATCHES "%xmm")
  message(FATAL_ERROR "${OBJECT} should compute in SSE2, and uses no xmm register")
elseif(UNIT STREQUAL "x87" AND code MATCHES "%xmm")
  message(FATAL_ERROR "${OBJECT} should compute with the x87 unit, and uses xmm registers")
endif()
