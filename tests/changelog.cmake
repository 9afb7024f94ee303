# Checks that a CHANGELOG.md section's time is read as the real time it names, and that one that is
# no real time, or not in the one form, is refused with its line: each row is a heading's time and
# the seconds since 1970 it stands for (as date(1) gives them), or "refused".
#   CHANGELOG  cmake/packaging/changelog.cmake
#   WORK       a directory of the test's own
set(cases
  "2026-12-22 00:00 UTC|1797897600"
  "2026-12-22 23:59 UTC|1797983940"
  "2028-02-29 10:00 UTC|1835431200"
  "2000-02-29 00:00 UTC|951782400"
  "1970-01-01 00:00 UTC|0"
  "2026-13-45 00:00 UTC|refused"
  "2026-02-29 10:00 UTC|refused"
  "2100-02-29 00:00 UTC|refused"
  "2026-04-31 00:00 UTC|refused"
  "2026-00-10 00:00 UTC|refused"
  "2026-12-00 00:00 UTC|refused"
  "2026-12-22 24:00 UTC|refused"
  "2026-12-22 23:60 UTC|refused"
  "2026-12-22|refused"
  "2026-12-22 10:00|refused")
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/common/lists.cmake)
file(MAKE_DIRECTORY ${WORK})
set(problems "")
foreach(case IN LISTS cases)
  circle_row("${case}" time wanted)
  set(heading "## 1.0.0 (${time})")
  file(WRITE ${WORK}/CHANGELOG.md "# Changelog\n\n${heading}\n\n- A change.\n")
  file(WRITE ${WORK}/read.cmake "set(PROJECT_VERSION 1.0.0)\ninclude(\"${CHANGELOG}\")\n"
    "circle_changelogs(\"${WORK}/CHANGELOG.md\" \"${WORK}/debian\" \"${WORK}/rpm\" circle\n"
    "  \"A <a@b>\" 1 e)\nmessage(NOTICE \"epoch \${e}\")\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK}/read.cmake
    OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE failed)
  # CMake wraps its messages.
  string(REGEX REPLACE "[ \n]+" " " said "${said}")
  string(FIND "${said}" "'${heading}'" named)
  if(wanted STREQUAL "refused")
    if(NOT failed OR named EQUAL -1)
      string(APPEND problems "  ${time}: read, or refused without its line:\n${said}\n")
    endif()
  elseif(failed OR NOT said MATCHES "epoch ${wanted}( |$)")
    string(APPEND problems "  ${time}: should be ${wanted} seconds:\n${said}\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "CHANGELOG.md's times are misread:\n${problems}")
endif()
