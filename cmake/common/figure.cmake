# The figure the program must write, as a file: CIRCLE_FIGURE names it, and the facts of it that the
# docs and the package descriptions give. The tests compare the program's output with it and the
# benchmark cats it; it is made from the table below, never from the program's own output.
include(${CMAKE_CURRENT_LIST_DIR}/lists.cmake)

# The expected figure, built from its rows: leading and interior spaces for y = 10 down to 1, then
# the middle row y = 0; the rows for y = -1 to -10 mirror those for 1 to 10.
set(upper_rows 30|0 20|19 16|27 14|31 12|35 10|39 9|41 9|41 8|43 8|43)
set(middle_row 8|44)
set(lower_rows ${upper_rows})
list(REVERSE lower_rows)

set(figure "")
set(figure_lines 0)
set(figure_first_column 1000)
set(figure_last_column 0)
foreach(row IN LISTS upper_rows middle_row lower_rows)
  circle_row("${row}" leading interior)
  string(REPEAT " " ${leading} margin)
  string(REPEAT " " ${interior} inside)
  string(APPEND figure "${margin}*${inside}*\n")
  math(EXPR figure_lines "${figure_lines} + 1")
  math(EXPR left "${leading} + 1")
  math(EXPR right "${leading} + ${interior} + 2")
  if(left LESS figure_first_column)
    set(figure_first_column ${left})
  endif()
  if(right GREATER figure_last_column)
    set(figure_last_column ${right})
  endif()
endforeach()
# What the docs say of it, and the tests expect: the ring's radius (the rows above the middle) and
# its stretch, its size with LF line ends (Linux) and with CR LF (Windows), and on this build's
# target; the size of its last row there.
list(LENGTH upper_rows figure_radius)
# The stretch, to a tenth: the one number of tenths with which a ring of this radius has every row's
# interior, a half-chord of n and a fraction leaving 2n + 1 spaces and a whole n leaving 2n. In
# integers, n is the largest with (10 n)^2 <= tenths^2 (radius^2 - y^2); the middle row's
# half-chord, the radius so stretched, bounds the tenths tried.
circle_row("${middle_row}" middle_leading middle_interior)
math(EXPR fewest "${middle_interior} / 2 * 10 / ${figure_radius}")
math(EXPR most "(${middle_interior} / 2 + 1) * 10 / ${figure_radius}")
set(fitting "")
foreach(tenths RANGE ${fewest} ${most})
  set(y ${figure_radius})
  set(fits TRUE)
  foreach(row IN LISTS upper_rows middle_row)
    circle_row("${row}" row_leading row_interior)
    math(EXPR square "${tenths} * ${tenths} * (${figure_radius} * ${figure_radius} - ${y} * ${y})")
    set(n 0)
    math(EXPR next_square "100 * (${n} + 1) * (${n} + 1)")
    while(next_square LESS_EQUAL square)
      math(EXPR n "${n} + 1")
      math(EXPR next_square "100 * (${n} + 1) * (${n} + 1)")
    endwhile()
    math(EXPR spaces "2 * ${n}")
    math(EXPR whole_square "100 * ${n} * ${n}")
    if(NOT square EQUAL whole_square)
      math(EXPR spaces "${spaces} + 1")
    endif()
    if(NOT spaces EQUAL row_interior)
      set(fits FALSE)
      break()
    endif()
    math(EXPR y "${y} - 1")
  endforeach()
  if(fits)
    list(APPEND fitting ${tenths})
  endif()
endforeach()
list(LENGTH fitting fitting_count)
if(NOT fitting_count EQUAL 1)
  message(FATAL_ERROR "the figure's rows fit ${fitting_count} stretches to a tenth, not one: "
    "tenths '${fitting}'")
endif()
math(EXPR whole "${fitting} / 10")
math(EXPR tenth "${fitting} % 10")
set(figure_stretch ${whole}.${tenth})
string(LENGTH "${figure}" figure_size_lf)
math(EXPR figure_size_crlf "${figure_size_lf} + ${figure_lines}")
math(EXPR last_row_size "${leading} + ${interior} + 3")

# Text mode on Windows writes every line end as CR LF. The line ends are set here, whatever the
# host's own are.
set(newlines UNIX)
set(figure_size ${figure_size_lf})
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(newlines DOS)
  set(figure_size ${figure_size_crlf})
  math(EXPR last_row_size "${last_row_size} + 1")
endif()
set(CIRCLE_FIGURE ${PROJECT_BINARY_DIR}/figure.txt)
file(CONFIGURE OUTPUT ${CIRCLE_FIGURE} CONTENT "${figure}" NEWLINE_STYLE ${newlines})

