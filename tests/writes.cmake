# Counts the write(2) calls that carry the figure, with standard output on a file and on a pipe:
# the stream's buffer should gather all of it into one.
#   STRACE, PROGRAM, OUTPUT

foreach(target IN ITEMS file pipe)
  set(pipe_to "")
  if(target STREQUAL "pipe")
    set(pipe_to COMMAND cat)
  endif()
  execute_process(COMMAND ${STRACE} -qq -e trace=write -o ${OUTPUT}.trace ${PROGRAM}
    ${pipe_to}
    OUTPUT_FILE ${OUTPUT} RESULTS_VARIABLE statuses)
  file(STRINGS ${OUTPUT}.trace writes REGEX "^write\\(1,")
  list(LENGTH writes count)
  list(REMOVE_ITEM statuses 0)
  if(statuses OR NOT count EQUAL 1)
    message(FATAL_ERROR "to a ${target}: ${count} write(2) calls on standard output, not one "
      "(exit statuses: ${statuses})")
  endif()
endforeach()
