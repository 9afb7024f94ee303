# Runs the program once and checks its exit status, standard error and, for a successful run, its
# standard output byte for byte against the expected figure (for a failing one, against its start).
#
#   PROGRAM   the command: an optional emulator, then the executable
#   ARGS      arguments to pass (all of them should be ignored)
#   STDIN     "" to inherit, "empty" for an empty file, "closed" for no descriptor 0
#   STDOUT    "" for a file, "full" for /dev/full, "closed" for no descriptor 1, "no-reader" for a
#             pipe that nobody reads, "limited" for a file of at most LIMIT bytes
#   STDERR    "" to capture it, "closed" for no descriptor 2
#   ENV       "" to inherit, "empty" to clear the environment first
#   TRACE     strace, to count the writes of the error line (there must be one) and to stage FAULT;
#             empty to do neither
#   FAULT     a fault for strace to inject into the calls on standard output's file, if any
#   PRELOAD   a shared library for the dynamic loader to load into the program first, if any
#   STATUS    the exit status expected, or the signal that must end the program (SIGPIPE,
#             SIGXFSZ), which is then left at its default action instead of ignored
#   REASON    for a failing run, the reason its error line must give, as text or as the name of
#             an errno, which STRERROR words; any, if empty
#   STRERROR  the command that prints the C library's text for an errno's name
#   WRITTEN   for a failing run to a file, how many bytes of the figure it must hold, all from its
#             start; any, if empty
#   EXPECTED  the expected figure
#   OUTPUT    where standard output goes

set(command ${PROGRAM} ${ARGS})
if(PRELOAD)
  set(command env LD_PRELOAD=${PRELOAD} ${command})
endif()
set(redirect "")
set(output_file ${OUTPUT})

if(STDIN STREQUAL "empty")
  file(WRITE ${OUTPUT}.in "")
  list(APPEND redirect INPUT_FILE ${OUTPUT}.in)
elseif(STDIN STREQUAL "closed")
  set(command sh -c "exec \"$@\" <&-" sh ${command})
endif()

if(STDOUT STREQUAL "full")
  set(output_file /dev/full)
elseif(STDOUT STREQUAL "closed")
  set(command sh -c "exec \"$@\" >&-" sh ${command})
elseif(STDOUT STREQUAL "no-reader")
  # A FIFO opened for reading and writing lets its write end open at once; with the read end
  # closed, every write fails with EPIPE, as SIGPIPE is ignored, as a shell can leave it.
  file(REMOVE ${OUTPUT}.fifo)
  execute_process(COMMAND mkfifo ${OUTPUT}.fifo COMMAND_ERROR_IS_FATAL ANY)
  set(ignore "trap '' PIPE && ")
  if(STATUS STREQUAL "SIGPIPE")
    set(ignore "")
  endif()
  set(command sh -c "${ignore}exec 3<>\"$0\" 4>\"$0\" 3<&- && exec \"$@\" >&4 4>&-"
    ${OUTPUT}.fifo ${command})
elseif(STDOUT STREQUAL "limited")
  # With SIGXFSZ ignored, a write past the limit writes what fits and the next one fails.
  set(ignore "trap '' XFSZ && ")
  if(STATUS STREQUAL "SIGXFSZ")
    set(ignore "")
  endif()
  set(command sh -c "${ignore}exec prlimit --fsize=${LIMIT} \"$@\"" sh ${command})
endif()
if(STDERR STREQUAL "closed")
  set(command sh -c "exec \"$@\" 2>&-" sh ${command})
endif()

if(ENV STREQUAL "empty")
  execute_process(COMMAND ${CMAKE_COMMAND} -E environment OUTPUT_VARIABLE environment)
  string(REGEX MATCHALL "(^|\n)[^=\n]+=" names "${environment}")
  foreach(name IN LISTS names)
    string(REGEX REPLACE "^\n|=$" "" name "${name}")
    unset(ENV{${name}})
  endforeach()
endif()

# The error line must leave in one write, so that it cannot interleave with another process's: a
# failing run is traced, and so is a fault's. -P confines the trace, and the fault, to the calls
# on standard output's and standard error's files: the loader's own go through, and the figure's
# first write comes before the error line's. -f follows Wine into the processes it starts.
set(error_file ${OUTPUT}.err)
set(traced OFF)
set(signalled OFF)
if(STATUS MATCHES "^SIG")
  set(signalled ON)
endif()
if(TRACE AND NOT signalled AND (FAULT OR (NOT STATUS EQUAL 0 AND NOT STDERR STREQUAL "closed")))
  set(traced ON)
  set(calls write,writev)
  set(fault "")
  if(FAULT)
    string(REGEX MATCH "^[^:]+" faulted "${FAULT}")
    set(calls ${calls},${faulted})
    set(fault -P ${OUTPUT} -e inject=${FAULT})
  endif()
  set(command ${TRACE} -f -qq -y -o ${OUTPUT}.trace -e trace=${calls} -P ${error_file} ${fault}
    ${command})
endif()

file(REMOVE ${error_file})
execute_process(COMMAND ${command}
  ${redirect}
  OUTPUT_FILE ${output_file}
  ERROR_FILE ${error_file}
  RESULT_VARIABLE status)
set(errors "")
if(EXISTS ${error_file})
  file(READ ${error_file} errors)
endif()

if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}; standard error:\n${errors}")
endif()

if(STATUS EQUAL 0 OR signalled)
  # A signal ends the program before it can say anything.
  if(NOT errors STREQUAL "")
    message(FATAL_ERROR "standard error should be empty, got:\n${errors}")
  endif()
  if(NOT signalled)
    file(SIZE ${EXPECTED} WRITTEN)
  endif()
else()
  if(REASON STREQUAL "")
    set(REASON "[^\n]+")
  elseif(REASON MATCHES "^E[A-Z0-9]+$")
    execute_process(COMMAND ${STRERROR} ${REASON} OUTPUT_VARIABLE REASON
      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(STDERR STREQUAL "closed")
    if(NOT errors STREQUAL "")
      message(FATAL_ERROR "standard error was closed, and yet it says:\n${errors}")
    endif()
  elseif(NOT errors MATCHES "^circle: write error: ${REASON}\r?\n$")
    message(FATAL_ERROR "expected one line 'circle: write error: ${REASON}', got:\n${errors}")
  elseif(traced)
    file(STRINGS ${OUTPUT}.trace writes REGEX "^[0-9]+ +writev?\\([0-9]+<[^>]*\\.err>")
    list(LENGTH writes count)
    if(NOT count EQUAL 1)
      list(JOIN writes "\n" writes)
      message(FATAL_ERROR "the error line left in ${count} writes, not one:\n${writes}")
    endif()
  endif()
endif()

# Standard output holds the start of the figure, all of it for a run that succeeds, and nothing
# after it: what reached the file before a failure.
if(NOT WRITTEN STREQUAL "")
  file(READ ${output_file} got HEX)
  file(READ ${EXPECTED} wanted LIMIT ${WRITTEN} HEX)
  if(NOT got STREQUAL wanted)
    file(SIZE ${output_file} got_size)
    file(READ ${output_file} got)
    message(FATAL_ERROR "standard output should hold the first ${WRITTEN} bytes of ${EXPECTED} "
      "and nothing else; it holds ${got_size} bytes:\n${got}")
  endif()
endif()
