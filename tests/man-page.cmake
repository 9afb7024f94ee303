# Checks the manual page with mandoc's linter, which reports warnings and errors of mdoc usage,
# and checks that the error line the page shows, as rendered, is the one the program writes when
# standard output is full.
#   MANDOC   mandoc, or empty if it is not installed
#   PAGE     the page
#   PROGRAM  the command that runs the program: an optional emulator, then the executable

if(NOT MANDOC)
  message("mandoc is not installed: the page is not checked")
  return()
endif()
execute_process(COMMAND ${MANDOC} -Tlint -Wwarning ${PAGE}
  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE failed)
if(failed OR NOT report STREQUAL "")
  message(FATAL_ERROR "mandoc finds fault with ${PAGE}:\n${report}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${MANDOC} -Tascii ${PAGE}
  OUTPUT_VARIABLE page COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "\n *(circle: write error: [^\n]*)\n" shown "${page}")
set(shown "${CMAKE_MATCH_1}")
execute_process(COMMAND ${PROGRAM} OUTPUT_FILE /dev/full ERROR_VARIABLE written)
string(REGEX REPLACE "\r?\n$" "" written "${written}")
if(NOT shown STREQUAL written)
  message(FATAL_ERROR "the page shows the error line\n  ${shown}\nand the program writes\n"
    "  ${written}")
endif()
