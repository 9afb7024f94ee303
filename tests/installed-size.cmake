# Checks the .deb's Installed-Size as cmake/packaging/installed-size.cmake reckons it, against
# dpkg-gencontrol's rule worked out by hand: each row is a tree (beside its top directory, one
# entry a "+": a file of so many bytes, "sparse" and its size for a file with no block written,
# "dir" for a directory, "link" and its target) and the KiB it must come to.
#   WORK  a directory of the test's own
set(cases
  "nothing|1"
  "a:0|1"
  "a:1|2"
  "a:1024|2"
  "a:1025|3"
  "a:3000+b:3000|7"
  "sparse a:1048576|1025"
  "dir d|2"
  "dir d+d/a:1|3"
  "link l:a|2"
  "link l:0123456789012345678901234567890123456789|2"
  "DEBIAN/control:5000|1"
  "dir usr+usr/a:2048+link usr/b:a+DEBIAN/md5sums:100|5")
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/common/lists.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/packaging/installed-size.cmake)
set(problems "")
foreach(case IN LISTS cases)
  circle_row("${case}" entries wanted)
  set(tree ${WORK}/tree)
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  if(NOT entries STREQUAL "nothing")
    string(REPLACE "+" ";" entries "${entries}")
    foreach(entry IN LISTS entries)
      if(entry MATCHES "^dir (.+)$")
        file(MAKE_DIRECTORY ${tree}/${CMAKE_MATCH_1})
      elseif(entry MATCHES "^link ([^:]+):(.+)$")
        file(CREATE_LINK ${CMAKE_MATCH_2} ${tree}/${CMAKE_MATCH_1} SYMBOLIC)
      elseif(entry MATCHES "^sparse ([^:]+):([0-9]+)$")
        execute_process(COMMAND truncate -s ${CMAKE_MATCH_2} ${tree}/${CMAKE_MATCH_1}
          COMMAND_ERROR_IS_FATAL ANY)
      elseif(entry MATCHES "^([^:]+):([0-9]+)$")
        set(name ${CMAKE_MATCH_1})
        string(REPEAT "x" ${CMAKE_MATCH_2} bytes)
        get_filename_component(directory ${tree}/${name} DIRECTORY)
        file(MAKE_DIRECTORY ${directory})
        file(WRITE ${tree}/${name} "${bytes}")
      else()
        message(FATAL_ERROR "no such entry: ${entry}")
      endif()
    endforeach()
  endif()
  installed_size(${tree} kib)
  if(NOT kib EQUAL wanted)
    string(APPEND problems "  ${case}: ${kib} KiB\n")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK}/tree)
if(problems)
  message(FATAL_ERROR "Installed-Size is not reckoned as dpkg-gencontrol does:\n${problems}")
endif()
