# Checks that what the docs say of the figure and of the cases is held to its home: copies of
# README.md, the manual page, src/main.cpp and HACKING.md made wrong must be refused in their own
# words, and a figure of another radius, its rows made by the model below, must have doc/facts
# demand of the docs only what is true of it.
#   FIGURE_CMAKE   cmake/common/figure.cmake, the figure's home
#   FIGURE, README, PAGE, SOURCE, HACKING, PRESETS, and the figure's facts: as docs.cmake takes them
#   WORK           a directory of this case's own
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/common/lists.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/figure-facts.cmake)
file(READ ${FIGURE} figure)
string(REPLACE "\r" "" figure "${figure}")
file(READ ${README} readme)
file(READ ${PAGE} page)
file(READ ${SOURCE} source)
file(READ ${HACKING} hacking)
file(READ ${PRESETS} presets)
set(failures "")

# The count of cases the docs give, and the Debian release of the first row of the table of times.
if(NOT readme MATCHES "all ([0-9]+) cases pass")
  message(FATAL_ERROR "README.md gives no count of cases")
endif()
set(cases ${CMAKE_MATCH_1})
math(EXPR more "${cases} + 1")
if(NOT hacking MATCHES "\n\\| Debian \\|[^\n]*\n[^\n]*\n\\| ([0-9]+) \\|")
  message(FATAL_ERROR "HACKING.md has no table of times")
endif()
set(debian ${CMAKE_MATCH_1})

# expect(WHAT RUNS WANTED): the docs as the variables readme, page, source and hacking now hold
# them, the figure's facts as the variables of docs.cmake's names, a build of the test workflow that
# runs RUNS cases: no problem if WANTED is "ok", else one that says WANTED.
function(expect what runs wanted)
  if(ARGN)
    message(FATAL_ERROR "expect takes the words wanted as one argument: ${what}")
  endif()
  set(problems "")
  circle_figure_facts("${figure}" "${readme}" "${page}" "${source}")
  circle_case_counts("${readme}" "${hacking}" "${presets}" ${runs} dev ${debian})
  if(wanted STREQUAL "ok")
    if(problems)
      string(APPEND failures "  ${what}: refused:\n${problems}")
    endif()
  else()
    string(FIND "${problems}" "${wanted}" at)
    if(at EQUAL -1)
      string(APPEND failures "  ${what}: not refused with '${wanted}':\n${problems}")
    endif()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()
# replace(VARIABLE FROM TO): FROM, which VARIABLE's document must hold, as TO.
function(replace variable from to)
  string(FIND "${${variable}}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the ${variable} here has no '${from}'")
  endif()
  string(REPLACE "${from}" "${to}" text "${${variable}}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()
# with_comma(SIZE OUT): SIZE as README.md writes it, 1,025.
function(with_comma size out)
  string(REGEX REPLACE "([0-9])([0-9][0-9][0-9])$" "\\1,\\2" size ${size})
  set(${out} ${size} PARENT_SCOPE)
endfunction()
with_comma(${SIZE_LF} lf)
with_comma(${SIZE_CRLF} crlf)

expect("the docs as they are" ${cases} ok)
# Each size belongs to its line ends: swapped, both are wrong, though each is a size of the figure.
block(PROPAGATE failures)
  replace(readme "${lf} bytes" "@lf@")
  replace(readme "${crlf} bytes" "${lf} bytes")
  replace(readme "@lf@" "${crlf} bytes")
  expect("README.md, its sizes swapped" ${cases}
    "README.md says '${crlf} bytes' of the figure on Linux, with LF line ends, which is ${SIZE_LF}")
  set(windows "of the figure on Windows, with CR LF line ends, which is ${SIZE_CRLF}")
  expect("README.md, its sizes swapped" ${cases} "README.md says '${lf} bytes' ${windows}")
endblock()
block(PROPAGATE failures)
  replace(page "${SIZE_LF} bytes" "@lf@")
  replace(page "${SIZE_CRLF} bytes" "${SIZE_LF} bytes")
  replace(page "@lf@" "${SIZE_CRLF} bytes")
  expect("circle.1, its sizes swapped" ${cases}
    "circle.1 says '${SIZE_CRLF} bytes' of the figure on Linux, with LF line ends")
endblock()
block(PROPAGATE failures)
  replace(source "(${crlf} on Windows" "(${lf} on Windows")
  expect("src/main.cpp, the Linux size for the Windows one" ${cases}
    "src/main.cpp says '${lf} on Windows, the most', not ${SIZE_CRLF}")
endblock()
block(PROPAGATE failures)
  replace(source "static char buffer[2048];" "static char buffer[4096];")
  expect("src/main.cpp, a buffer of a size its comment does not give" ${cases}
    "is not the size of stdout's buffer")
endblock()
# A build that runs one case more than the docs count.
expect("README.md, a case fewer than the build runs" ${more}
  "README.md says 'all ${cases} cases pass', not ${more}")
expect("HACKING.md, a case fewer than the build runs" ${more}
  "(${cases} cases)' for the workflow test, which runs ${more} cases")

# The ring as README.md and the manual page describe it, modelled here apart from figure.cmake's
# code: row y of a ring of radius R, stretched sideways by S, has the half-chord
# w = S (R^2 - y^2)^1/2 about column 30; its left edge stands in the first column past 30 - w, its right edge two
# columns past the last one at or before 30 + w (the left edge takes a column of its own). In
# integers, with S in tenths: c is past 30 - w if c > 30 or (10 (30 - c))^2 < S^2 (R^2 - y^2).
# model(R S): sets model_rows (figure.cmake's LEADING|INTERIOR, y = R down to 0), model_figure,
# model_lines, model_size, model_first and model_last.
function(model radius tenths)
  set(rows "")
  set(text "")
  set(first 1000)
  set(last 0)
  set(lines 0)
  foreach(y RANGE -${radius} ${radius})
    math(EXPR reach "${tenths} * ${tenths} * (${radius} * ${radius} - ${y} * ${y})")
    set(left 1)
    math(EXPR gap "100 * (30 - ${left}) * (30 - ${left})")
    while(left LESS_EQUAL 30 AND gap GREATER_EQUAL reach)
      math(EXPR left "${left} + 1")
      math(EXPR gap "100 * (30 - ${left}) * (30 - ${left})")
    endwhile()
    set(right 30)
    math(EXPR gap "100 * (${right} + 1 - 30) * (${right} + 1 - 30)")
    while(gap LESS_EQUAL reach)
      math(EXPR right "${right} + 1")
      math(EXPR gap "100 * (${right} + 1 - 30) * (${right} + 1 - 30)")
    endwhile()
    math(EXPR right "${right} + 2")
    math(EXPR leading "${left} - 1")
    math(EXPR interior "${right} - ${left} - 1")
    if(y LESS_EQUAL 0)
      list(APPEND rows "${leading}|${interior}")
    endif()
    string(REPEAT " " ${leading} margin)
    string(REPEAT " " ${interior} inside)
    string(APPEND text "${margin}*${inside}*\n")
    math(EXPR lines "${lines} + 1")
    if(left LESS first)
      set(first ${left})
    endif()
    if(right GREATER last)
      set(last ${right})
    endif()
  endforeach()
  string(LENGTH "${text}" size)
  foreach(name IN ITEMS rows text first last lines size)
    set(model_${name} "${${name}}" PARENT_SCOPE)
  endforeach()
endfunction()

# The model of today's ring must be today's figure, or it models nothing.
model(${RADIUS} 22)
if(NOT model_text STREQUAL figure)
  string(APPEND failures "  the model of a ring of radius ${RADIUS} stretched by 2.2 is not the "
    "figure:\n${model_text}")
endif()

# A ring of radius 8, still stretched by 2.2: figure.cmake, given its rows, must derive what is so
# of it, and the docs, saying that, must pass.
block(PROPAGATE failures)
  set(radius 8)
  model(${radius} 22)
  list(POP_BACK model_rows middle)
  list(JOIN model_rows " " upper)
  file(READ ${FIGURE_CMAKE} copy)
  string(REGEX REPLACE "\nset\\(upper_rows [^)]*\\)" "\nset(upper_rows ${upper})" copy "${copy}")
  string(REGEX REPLACE "\nset\\(middle_row [^)]*\\)" "\nset(middle_row ${middle})" copy "${copy}")
  file(REMOVE_RECURSE ${WORK})
  get_filename_component(home ${FIGURE_CMAKE} DIRECTORY)
  file(COPY ${home}/lists.cmake DESTINATION ${WORK})
  file(WRITE ${WORK}/figure.cmake "${copy}")
  set(PROJECT_BINARY_DIR ${WORK})
  set(CMAKE_SYSTEM_NAME Linux)
  set(today "${figure}")
  include(${WORK}/figure.cmake)
  math(EXPR model_size_crlf "${model_size} + ${model_lines}")
  message(STATUS "A ring of radius ${radius}: doc/facts demands radius ${figure_radius}, "
    "${figure_lines} lines, stretched by ${figure_stretch}, columns ${figure_first_column} to "
    "${figure_last_column}, ${figure_size_lf} bytes with LF and ${figure_size_crlf} with CR LF")
  foreach(fact IN ITEMS "radius|${radius}" "lines|${model_lines}" "stretch|2.2"
      "first_column|${model_first}" "last_column|${model_last}" "size_lf|${model_size}"
      "size_crlf|${model_size_crlf}")
    circle_row("${fact}" name value)
    if(NOT figure_${name} STREQUAL value)
      string(APPEND failures "  a ring of radius ${radius} stretched by 2.2 has ${name} ${value}; "
        "figure.cmake derives ${figure_${name}}\n")
    endif()
  endforeach()
  file(READ ${CIRCLE_FIGURE} made)
  if(NOT made STREQUAL model_text)
    string(APPEND failures "  figure.cmake's figure of radius ${radius} is not the model's\n")
  endif()
  # The docs made to say what is so of it.
  with_comma(${model_size} new_lf)
  with_comma(${model_size_crlf} new_crlf)
  replace(readme "```\n${today}```" "```\n${model_text}```")
  foreach(document IN ITEMS readme page)
    replace(${document} "radius ${RADIUS}" "radius ${radius}")
    replace(${document} "${LINES} lines" "${model_lines} lines")
  endforeach()
  replace(readme "${lf} bytes" "${new_lf} bytes")
  replace(readme "${crlf} bytes" "${new_crlf} bytes")
  replace(page "${SIZE_LF} bytes" "${model_size} bytes")
  replace(page "${SIZE_CRLF} bytes" "${model_size_crlf} bytes")
  replace(page "columns ${FIRST_COLUMN} to ${LAST_COLUMN}"
    "columns ${model_first} to ${model_last}")
  replace(page "circle.txt\n${LINES}\n" "circle.txt\n${model_lines}\n")
  replace(source "(${crlf} on Windows" "(${new_crlf} on Windows")
  set(figure "${model_text}")
  foreach(name IN ITEMS lines radius stretch first_column last_column size_lf size_crlf)
    string(TOUPPER ${name} variable)
    set(${variable} ${figure_${name}})
  endforeach()
  expect("the docs of a ring of radius ${radius}" ${cases} ok)
endblock()

if(failures)
  message(FATAL_ERROR "what the docs say of the figure and the cases is misjudged:\n${failures}")
endif()
