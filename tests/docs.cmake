# Checks what README.md and the manual page say of the figure and of the packages against the
# expected figure and the package names, where each has its home: the picture in README.md, the
# numbers both give (lines, radius, stretch, columns, bytes), and every package file README.md
# names, with <version> for the version and <arch> for a Debian architecture, and that it names
# every kind of package there is; the Windows size that SOURCE's comment gives; the number of cases
# README.md and HACKING.md give, against those this build runs. Checks HACKING.md's tables of
# presets and processors against CMakePresets.json and the cross builds' targets.
#   README, PAGE   the two documents
#   SOURCE         src/main.cpp
#   HACKING, PRESETS  HACKING.md and CMakePresets.json
#   CTEST, BUILD, BUILD_PRESET  ctest, this build's directory and the configure preset it is
#                  made by (empty if none)
#   LEFT_OUT       the tools missing here, whose cases this build leaves out
#   PRESET, LIBC, DEBIAN  the preset of this build, where the Debian release chose its C library,
#                  the C library it links, and the Debian release it is built on (empty elsewhere)
#   CROSS          the Debian architectures of the cross builds' targets
#   FIGURE         the expected figure (its line ends are the target's)
#   LINES, RADIUS, STRETCH, FIRST_COLUMN, LAST_COLUMN, SIZE_LF, SIZE_CRLF   what they must say
#   VERSION        the version
#   ARCHITECTURES  the Debian architectures there are packages for
#   BUILDS         the builds whose packages a release can hold, each BUILD|SYSTEM|PROCESSOR|ARCH:
#                  package-names.cmake's build, CPack's system name, uname -m's and Debian's
#   FILES          the files a release holds besides its packages, named for VERSION

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/common/lists.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/figure-facts.cmake)
file(READ ${README} readme)
file(READ ${PAGE} page)
file(READ ${SOURCE} source)
file(READ ${HACKING} hacking)
file(READ ${PRESETS} presets)
file(READ ${FIGURE} figure)
string(REPLACE "\r" "" figure "${figure}")
set(problems "")

circle_figure_facts("${figure}" "${readme}" "${page}" "${source}")
# The cases this build runs, as ctest lists them, which the docs count where no tool is missing.
if(LEFT_OUT)
  message(STATUS "The docs' counts of cases are not checked: ${LEFT_OUT} missing")
else()
  execute_process(COMMAND ${CTEST} --test-dir ${BUILD} -N OUTPUT_VARIABLE listed
    COMMAND_ERROR_IS_FATAL ANY)
  if(NOT listed MATCHES "\nTotal Tests: ([0-9]+)\n")
    message(FATAL_ERROR "ctest -N gave no total:\n${listed}")
  endif()
  circle_case_counts("${readme}" "${hacking}" "${presets}" ${CMAKE_MATCH_1} "${BUILD_PRESET}"
    "${DEBIAN}")
endif()

# README.md's package names, both ways.
include(${CMAKE_CURRENT_LIST_DIR}/readme-packages.cmake)
circle_readme_packages("${readme}")

# HACKING.md's tables: the presets table (the first) lists every workflow preset and no other; the
# processor table (the one with a "processor" column) names every cross build's and Windows
# preset; every cross build's target has its presets, linux-<architecture>.
string(JSON count LENGTH "${presets}" workflowPresets)
math(EXPR last "${count} - 1")
set(workflows "")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" workflowPresets ${i} name)
  list(APPEND workflows ${name})
endforeach()
# libc_said(CELL OUT): the C library a processor row's "compiler, C library" cell names for the
# Debian release DEBIAN: the one it names, or of "glibc on Debian 12 and musl on Debian 13" the one
# for DEBIAN.
function(libc_said cell out)
  string(REGEX MATCHALL "(glibc|musl)( on Debian [0-9]+)?" said "${cell}")
  foreach(name IN LISTS said)
    if(name MATCHES "^([a-z]+) on Debian ${DEBIAN}$")
      set(said ${CMAKE_MATCH_1})
      break()
    endif()
  endforeach()
  list(FILTER said EXCLUDE REGEX " on Debian ")
  set(${out} "${said}" PARENT_SCOPE)
endfunction()
file(STRINGS ${HACKING} rows REGEX "^\\| ")
set(table "")
set(listed "")
set(processor_presets "")
foreach(row IN LISTS rows)
  if(row MATCHES "^\\| preset \\|")
    set(table presets)
  elseif(row MATCHES "^\\| processor \\|")
    set(table processors)
  elseif(row MATCHES "^\\| [a-z]+ \\|")
    set(table "")
  endif()
  circle_row("${row}" margin first second third)
  if(table STREQUAL "presets")
    string(REGEX MATCHALL "`[^`]+`" names "${first}")
    list(APPEND listed ${names})
  elseif(table STREQUAL "processors")
    string(REGEX MATCHALL "`[^`]+`" names "${third}")
    string(REGEX MATCHALL "`[^`]+`" names "${names}")
    list(APPEND processor_presets ${names})
    if(PRESET AND DEBIAN AND "`${PRESET}`" IN_LIST names)
      libc_said("${second}" said)
      if(NOT said STREQUAL LIBC)
        string(APPEND problems "  HACKING.md's processor table says ${PRESET} links "
          "'${said}' on Debian ${DEBIAN}, and it links ${LIBC}:\n    ${row}\n")
      endif()
      set(PRESET "")
    endif()
  endif()
endforeach()
list(TRANSFORM listed REPLACE "`" "")
list(TRANSFORM processor_presets REPLACE "`" "")
set(sorted_workflows ${workflows})
list(SORT sorted_workflows)
list(SORT listed)
if(NOT listed STREQUAL sorted_workflows)
  string(APPEND problems "  HACKING.md's presets table lists\n    ${listed}\n"
    "  and the workflow presets are\n    ${sorted_workflows}\n")
endif()
foreach(architecture IN LISTS CROSS)
  if(NOT linux-${architecture} IN_LIST workflows)
    string(APPEND problems
      "  the target ${architecture} has no workflow preset linux-${architecture}\n")
  endif()
endforeach()
foreach(workflow IN LISTS workflows)
  if(workflow MATCHES "^(linux|windows|vs)" AND NOT workflow IN_LIST processor_presets)
    string(APPEND problems "  HACKING.md's processor table has no row for ${workflow}\n")
  endif()
endforeach()

if(PRESET AND DEBIAN)
  string(APPEND problems "  HACKING.md's processor table has no row for ${PRESET}\n")
endif()

if(problems)
  message(FATAL_ERROR "the docs do not say what the build does:\n${problems}")
endif()
