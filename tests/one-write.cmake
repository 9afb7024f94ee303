# Counts the calls that carry the figure to standard output on a file, a pipe and a terminal (a
# pseudo-terminal from script(1)): the program's buffer holds the whole figure, so each should get
# it in one. A Linux program's calls are write(2) and writev(2) (which musl writes with), seen by
# strace; a Windows program's are WriteFile and WriteConsole, seen in Wine's relay log.
#   STRACE   strace, for a Linux program
#   WINE     the emulator command that runs a Windows program, for one
#   SIZE     the figure's size in bytes
#   SCRIPT, PROGRAM, OUTPUT

# Wine's msvcrt hands a console at most 1,023 characters a call.
set(most_on_terminal 1)
if(WINE)
  math(EXPR most_on_terminal "(${SIZE} + 1022) / 1023")
  list(TRANSFORM WINE REPLACE "^WINEDEBUG=.*" "WINEDEBUG=+relay")
endif()

foreach(target IN ITEMS file pipe terminal)
  set(log ${OUTPUT}.trace)
  file(REMOVE ${log})
  if(WINE)
    # The relay log goes to standard error, and on a terminal to the terminal, where script(1)
    # keeps it with the figure.
    set(run ${WINE} ${PROGRAM})
    set(error_file ERROR_FILE ${log})
  else()
    set(run ${STRACE} -qq -e trace=write,writev -o ${log} ${PROGRAM})
    set(error_file "")
  endif()
  set(pipe_to "")
  if(target STREQUAL "pipe")
    set(pipe_to COMMAND cat)
  endif()
  if(target STREQUAL "terminal")
    list(JOIN run "\" \"" run)
    set(command ${SCRIPT} -qec "\"${run}\"" /dev/null)
    if(WINE)
      set(command ${SCRIPT} -qec "\"${run}\"" ${log})
    endif()
    set(error_file "")
  else()
    set(command ${run})
  endif()
  execute_process(COMMAND ${command} ${pipe_to}
    INPUT_FILE /dev/null OUTPUT_FILE ${OUTPUT} ${error_file} RESULTS_VARIABLE statuses)
  if(WINE)
    # The log holds the calls of Wine's helper processes too; the program's are those of the thread
    # that asks msvcrt for its arguments.
    file(STRINGS ${log} calls
      REGEX "^[0-9a-f]+:Call (msvcrt\\.__getmainargs|KERNEL32\\.Write(File|Console[AW]))\\(")
    set(thread "")
    set(writes "")
    foreach(call IN LISTS calls)
      string(REGEX MATCH "^[0-9a-f]+" id "${call}")
      if(thread STREQUAL "" AND call MATCHES "__getmainargs")
        set(thread ${id})
      elseif(id STREQUAL thread AND NOT call MATCHES "__getmainargs")
        list(APPEND writes "${call}")
      endif()
    endforeach()
  else()
    file(STRINGS ${log} writes REGEX "^writev?\\(1,")
  endif()
  list(LENGTH writes count)
  set(most 1)
  if(target STREQUAL "terminal")
    set(most ${most_on_terminal})
  endif()
  list(REMOVE_ITEM statuses 0)
  if(statuses OR count EQUAL 0 OR count GREATER most)
    message(FATAL_ERROR "to a ${target}: ${count} writes on standard output, not at most ${most} "
      "(exit statuses: ${statuses})")
  endif()
endforeach()
