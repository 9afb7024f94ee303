# Checks that a CHANGELOG.md line which would give the .deb's changelog a line lintian refuses
# (debian-changelog-line-too-long: over 80 characters, the changelog's own 4 of indentation
# counted, unless it is one word after its bullet) is refused with its line number, and that one
# lintian accepts is not: each row is an item's first line, its second (or nothing), and "ok" or
# the number of the line refused. The item starts at line 5.
#   CHANGELOG  cmake/packaging/changelog.cmake
#   WORK       a directory of the test's own
cmake_minimum_required(VERSION 3.25)
# Words of 76 and 77 characters in all.
string(REPEAT "abc " 18 words)
set(a76 "${words}abcd")
set(a77 "${words}abcde")
# Two bytes a character, which lintian counts as one.
string(REPEAT "ééé " 18 words)
set(e76 "${words}éééé")
set(e77 "${words}ééééé")
# One word, which lintian lets be longer.
string(REPEAT "a" 76 long)
set(address "https://example.org/${long}")
set(cases
  "- ${a76}||ok"
  "- ${a77}||5"
  "- A change, told on|  ${a76}|ok"
  "- A change, told on|  ${a77}|6"
  "- A change, told on|      ${a76}|ok"
  "- A change, told on|      ${a77}|6"
  "- ${e76}||ok"
  "- ${e77}||5"
  "- ${long}||ok"
  "- ${address}||ok"
  "- See: ${address}||ok"
  "- see ${address}||ok"
  "- Read ${address}||5"
  "- A change, told on|  ${address}|ok"
  "- A change, told on|  ${address} there|6")
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/common/lists.cmake)
file(MAKE_DIRECTORY ${WORK})
set(problems "")
foreach(case IN LISTS cases)
  circle_row("${case}" first second wanted)
  set(item "${first}\n")
  if(NOT second STREQUAL "")
    string(APPEND item "${second}\n")
  endif()
  file(WRITE ${WORK}/CHANGELOG.md "# Changelog\n\n## 1.0.0 (2026-12-22 00:00 UTC)\n\n${item}")
  file(WRITE ${WORK}/read.cmake "set(PROJECT_VERSION 1.0.0)\ninclude(\"${CHANGELOG}\")\n"
    "circle_changelogs(\"${WORK}/CHANGELOG.md\" \"${WORK}/debian\" \"${WORK}/rpm\" circle\n"
    "  \"A <a@b>\" 1 e)\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK}/read.cmake
    OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE failed)
  # CMake wraps its messages.
  string(REGEX REPLACE "[ \n]+" " " said "${said}")
  if(wanted STREQUAL "ok")
    if(failed)
      string(APPEND problems "  '${item}': refused:\n${said}\n")
    endif()
  elseif(NOT failed OR NOT said MATCHES "CHANGELOG\\.md line ${wanted} makes a line of "
      OR NOT said MATCHES "debian-changelog-line-too-long")
    string(APPEND problems "  '${item}': not refused as line ${wanted}:\n${said}\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "CHANGELOG.md's lines are misjudged:\n${problems}")
endif()
