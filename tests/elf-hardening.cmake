# Checks that a Linux release binary is built as distributions build theirs: RELRO where its C
# library applies it, a non-executable stack and a stack canary in main, and, as LINKAGE says,
# self-contained and position-independent (static-pie), self-contained only (static, where the C
# library cannot start a static-pie), or position-independent and dynamically linked (pie), with
# immediate binding wherever there is a dynamic section, and no segment both writable and
# executable. Given gdb, it checks the claims where they take effect, in the running process at its
# first write, twice: the RELRO pages read-only, no mapping both writable and executable, the stack
# protector's guard set and another each run, and a position-independent program loaded at another
# address each run.
#   READELF, OBJDUMP  the binutils to read it with
#   GDB               gdb, to run it with; empty where it cannot run here
#   PROCESSOR         the processor it is built for, as uname -m names it
#   PROGRAM           the executable
#   OBJECT            main's object file, whose relocations name what main calls (on MIPS the
#                     linked program calls through its GOT, and no name shows)
#   LINKAGE           static-pie, static or pie
#   RELRO             ON if the program claims RELRO, OFF if its C library would not apply it

# The tools whose output is read here print in the user's language otherwise.
set(ENV{LC_ALL} C)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/common/lists.cmake)
set(problems "")
execute_process(COMMAND ${READELF} -W -h -l -d ${PROGRAM}
  OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
execute_process(COMMAND ${OBJDUMP} -dr --disassemble=main ${OBJECT} OUTPUT_VARIABLE main_code)
if(failed)
  message(FATAL_ERROR "${READELF} could not read ${PROGRAM}")
endif()

set(checks "GNU_STACK[^\n]* RW |no non-executable GNU_STACK")
if(RELRO)
  list(APPEND checks "GNU_RELRO|no RELRO segment")
elseif(headers MATCHES "GNU_RELRO")
  string(APPEND problems "  a RELRO segment, which its C library does not apply\n")
endif()
if(LINKAGE MATCHES "pie$")
  list(APPEND checks
    "Type:[ \t]+DYN|not position-independent"
    "\\(FLAGS\\)[^\n]*BIND_NOW|no BIND_NOW"
    "\\(FLAGS_1\\)[^\n]*NOW[^\n]*PIE|no NOW and PIE in FLAGS_1")
endif()
foreach(check IN LISTS checks)
  circle_row("${check}" wanted problem)
  if(NOT headers MATCHES "${wanted}")
    string(APPEND problems "  ${problem}\n")
  endif()
endforeach()
# Code that can be written to is code that can be replaced.
if(headers MATCHES "\n +LOAD [^\n]* RWE ")
  string(APPEND problems "  a LOAD segment both writable and executable (RWE)\n")
endif()
if(LINKAGE MATCHES "^static" AND headers MATCHES "INTERP")
  string(APPEND problems "  asks for a program interpreter: not statically linked\n")
elseif(LINKAGE STREQUAL "pie" AND NOT headers MATCHES "INTERP")
  string(APPEND problems "  asks for no program interpreter: not dynamically linked\n")
endif()
if(NOT main_code MATCHES "__stack_chk_fail")
  string(APPEND problems "  main has no stack protector\n")
endif()

# Where the C library keeps the stack protector's guard, which main's canary is copied from: in the
# thread's control block on x86, in a variable elsewhere.
if(PROCESSOR STREQUAL "x86_64")
  set(guard "*(unsigned long *)($fs_base + 0x28)")
elseif(PROCESSOR MATCHES "^i[3-6]86$")
  set(guard "*(unsigned int *)($gs_base + 0x14)")
else()
  set(guard "(unsigned long)__stack_chk_guard")
endif()

# run_to_first_write(OUT): the mappings of the program's own file and of its stack, as gdb lists
# them at the first write, one "START END PERMS NAME" a line, addresses in decimal; OUT_guard, the
# stack protector's guard then; OUT_writable_code, every mapping then both writable and executable.
function(run_to_first_write out)
  execute_process(COMMAND ${GDB} -nx -batch -ex "set disable-randomization off"
      -ex "catch syscall write writev" -ex run -ex "info proc mappings"
      -ex "printf \"guard %lx\\n\", ${guard}" -ex kill ${PROGRAM}
    INPUT_FILE /dev/null OUTPUT_VARIABLE listing ERROR_VARIABLE listing)
  string(REGEX MATCH "\nguard ([0-9a-f]+)\n" found "${listing}")
  set(${out}_guard "${CMAKE_MATCH_1}" PARENT_SCOPE)
  get_filename_component(file ${PROGRAM} REALPATH)
  string(REGEX MATCHALL "\n *0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +0x[0-9a-f]+ +[-rwxps]+ +[^\n]*"
    lines "${listing}")
  set(mappings "")
  set(writable_code "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "0x([0-9a-f]+) +0x([0-9a-f]+) +0x[0-9a-f]+ +0x[0-9a-f]+ +([-rwxps]+) +(.*)"
      line "${line}")
    # gdb 16 ends each line with a space, which is no part of the name.
    string(STRIP "${CMAKE_MATCH_4}" name)
    set(perms "${CMAKE_MATCH_3}")
    if(name STREQUAL file OR name STREQUAL "[stack]")
      math(EXPR start "0x${CMAKE_MATCH_1}")
      math(EXPR end "0x${CMAKE_MATCH_2}")
      list(APPEND mappings "${start} ${end} ${perms} ${name}")
    endif()
    if(perms MATCHES "^.wx")
      list(APPEND writable_code "${line}")
    endif()
  endforeach()
  string(FIND "${mappings}" " ${file}" found)
  if(NOT mappings MATCHES "\\[stack\\]" OR found EQUAL -1)
    message(FATAL_ERROR "gdb did not stop ${PROGRAM} at its first write:\n${listing}")
  endif()
  set(${out} "${mappings}" PARENT_SCOPE)
  set(${out}_writable_code "${writable_code}" PARENT_SCOPE)
endfunction()

# load_address(MAPPINGS OUT): where the program's first mapping starts.
function(load_address mappings out)
  list(FILTER mappings EXCLUDE REGEX "\\[stack\\]$")
  list(GET mappings 0 first)
  string(REGEX MATCH "^[0-9]+" first "${first}")
  set(${out} ${first} PARENT_SCOPE)
endfunction()

if(GDB)
  run_to_first_write(first)
  run_to_first_write(second)
  load_address("${first}" base)
  load_address("${second}" other_base)
  if(LINKAGE MATCHES "pie$" AND base EQUAL other_base)
    string(APPEND problems "  loaded at the same address twice: not position-independent "
      "(or address space randomisation is off: /proc/sys/kernel/randomize_va_space)\n")
  endif()
  foreach(mapping IN LISTS first)
    if(mapping MATCHES "^[0-9]+ [0-9]+ ..x. \\[stack\\]$")
      string(APPEND problems "  an executable stack\n")
    endif()
  endforeach()
  foreach(mapping IN LISTS first_writable_code)
    string(APPEND problems "  a mapping both writable and executable: ${mapping}\n")
  endforeach()
  # The guard is random: none at all, zero, or one that every run shares, which a copy of the
  # program tells, would leave main's canary without effect.
  if(first_guard STREQUAL "" OR first_guard STREQUAL "0")
    string(APPEND problems "  no stack protector guard at the first write ('${first_guard}')\n")
  elseif(first_guard STREQUAL second_guard)
    string(APPEND problems
      "  the stack protector's guard is the same in both runs (${first_guard})\n")
  endif()
  # The C library makes the RELRO range read-only after relocating, each whole page in it.
  set(relro "GNU_RELRO +0x[0-9a-f]+ +0x([0-9a-f]+) +0x[0-9a-f]+ +0x[0-9a-f]+ +0x([0-9a-f]+)")
  if(RELRO AND headers MATCHES "${relro}")
    math(EXPR relro_start "0x${CMAKE_MATCH_1}")
    math(EXPR relro_end "${relro_start} + 0x${CMAKE_MATCH_2}")
    if(LINKAGE MATCHES "pie$")
      math(EXPR relro_start "${relro_start} + ${base}")
      math(EXPR relro_end "${relro_end} + ${base}")
    endif()
    execute_process(COMMAND getconf PAGESIZE OUTPUT_VARIABLE page OUTPUT_STRIP_TRAILING_WHITESPACE)
    math(EXPR relro_start "${relro_start} / ${page} * ${page}")
    math(EXPR relro_end "${relro_end} / ${page} * ${page}")
    foreach(mapping IN LISTS first)
      string(REPLACE " " "|" mapping "${mapping}")
      circle_row("${mapping}" start end perms)
      if(start LESS relro_end AND end GREATER relro_start AND perms MATCHES "w")
        string(APPEND problems "  RELRO pages writable at the first write (${perms})\n")
      endif()
    endforeach()
  endif()
endif()

if(problems)
  message(FATAL_ERROR "${PROGRAM}:\n${problems}")
endif()
