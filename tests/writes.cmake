# Counts the write(2) calls that carry the figure, with standard output on a file and on a pipe:
# the stream's buffer should gather all of it into one.
#   STRACE, PROGRAM, OUTPUT

foreach(target IN ITEMS file pipe)
  if(target STREQUAL "file")
    execute_process(COMMAND ${STRACE} -qq -e trace=write -o ${OUTPUT}.trace ${PROGRAM}
      OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE failed)
  else()
    execute_process(COMMAND ${STRACE} -qq -e trace=write -o ${OUTPUT}.trace ${PROGRAM}
      COMMAND cat
      OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE failed)
  endif()
  file(STRINGS ${OUTPUT}.trace writes REGEX "^write\\(1,")
  list(LENGTH writes count)
  if(failed OR NOT count EQUAL 1)
    message(FATAL_ERROR "to a ${target}: ${count} write(2) calls on standard output, not one")
  endif()
endforeach()
