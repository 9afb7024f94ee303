# Counts the calls that carry the figure to standard output, write(2) and writev(2) (which musl
# writes with), on a file, a pipe and a terminal (a pseudo-terminal from script(1)): the program's
# buffer holds the whole figure, so each should get it in one.
#   STRACE, SCRIPT, PROGRAM, OUTPUT

foreach(target IN ITEMS file pipe terminal)
  set(trace ${STRACE} -qq -e trace=write,writev -o ${OUTPUT}.trace)
  set(pipe_to "")
  if(target STREQUAL "pipe")
    set(pipe_to COMMAND cat)
  endif()
  if(target STREQUAL "terminal")
    list(JOIN trace "\" \"" trace)
    set(command ${SCRIPT} -qec "\"${trace}\" \"${PROGRAM}\"" /dev/null)
  else()
    set(command ${trace} ${PROGRAM})
  endif()
  execute_process(COMMAND ${command} ${pipe_to}
    INPUT_FILE /dev/null OUTPUT_FILE ${OUTPUT} RESULTS_VARIABLE statuses)
  file(STRINGS ${OUTPUT}.trace writes REGEX "^writev?\\(1,")
  list(LENGTH writes count)
  list(REMOVE_ITEM statuses 0)
  if(statuses OR NOT count EQUAL 1)
    message(FATAL_ERROR "to a ${target}: ${count} writes on standard output, not one "
      "(exit statuses: ${statuses})")
  endif()
endforeach()
