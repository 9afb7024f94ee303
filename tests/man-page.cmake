# Checks the manual page with mandoc's linter, which reports warnings and errors of mdoc usage.
#   MANDOC  mandoc, or empty if it is not installed
#   PAGE    the page

if(NOT MANDOC)
  message("mandoc is not installed: the page is not checked")
  return()
endif()
execute_process(COMMAND ${MANDOC} -Tlint -Wwarning ${PAGE}
  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE failed)
if(failed OR NOT report STREQUAL "")
  message(FATAL_ERROR "mandoc finds fault with ${PAGE}:\n${report}")
endif()
