# Helpers for the tables and lists that the build, the tests and the scripts share.

# circle_row(ROW NAME...): sets each NAME, in the caller's scope, to its field of ROW, whose fields
# are separated by "|"; a field left empty sets its NAME to "".
function(circle_row row)
  string(REPLACE "|" ";" fields "${row}")
  list(LENGTH fields count)
  set(index 0)
  foreach(name IN LISTS ARGN)
    set(value "")
    if(index LESS count)
      list(GET fields ${index} value)
    endif()
    set(${name} "${value}" PARENT_SCOPE)
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# circle_require_same(WHAT HELD WANTED_WHAT WANTED): a fatal error unless the lists HELD and WANTED
# hold the same items, in any order; the message shows both, each after its words.
function(circle_require_same what held wanted_what wanted)
  list(SORT held)
  list(SORT wanted)
  if(NOT held STREQUAL wanted)
    message(FATAL_ERROR "${what}\n  ${held}\n${wanted_what}\n  ${wanted}")
  endif()
endfunction()
