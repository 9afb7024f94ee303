# What a rebuild needs to make the same bytes, in the build's buildinfo.txt: the settings that reach
# the packages (the maintainer) and the Debian package and version of every tool and library that
# writes them. cmake/release/dist.cmake gathers each build's into the release's
# circle-VERSION.buildinfo, and cmake/release/verify.sh rebuilds with its settings and, where a
# rebuild differs, says which tools this machine has in other versions.

# The files whose packages are asked for: the compiler and the C, C++ and GCC libraries it links
# in, the binutils, CMake, and what the packages are made with.
set(tool_files ${CMAKE_CXX_COMPILER} ${CMAKE_LINKER} ${CMAKE_OBJCOPY} ${CMAKE_STRIP}
  ${CMAKE_READELF} ${CMAKE_RC_COMPILER} ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND})
foreach(library IN ITEMS libc.a libmsvcrt.a libstdc++.a libgcc.a crtbeginS.o)
  execute_process(COMMAND ${CIRCLE_CXX_QUERY} -print-file-name=${library}
    OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(IS_ABSOLUTE "${file}")
    list(APPEND tool_files ${file})
  endif()
endforeach()
if(CIRCLE_LIBC STREQUAL "musl" AND musl_lib)
  list(APPEND tool_files ${musl_lib}/libc.a)
endif()
foreach(program IN ITEMS dpkg-deb rpmbuild rpmsign debugedit gzip xz tar zip)
  find_program(circle_${program} ${program})
  if(circle_${program})
    list(APPEND tool_files ${circle_${program}})
  endif()
endforeach()

# dpkg knows each file by the path its package installed it as: the one found, or where it leads,
# or its /usr-less twin (Debian 12 installs tar and gzip in /bin).
set(packages "")
find_program(DPKG_QUERY dpkg-query)
if(DPKG_QUERY)
  set(paths "")
  foreach(file IN LISTS tool_files)
    file(REAL_PATH ${file} real)
    string(REGEX REPLACE "^/usr/" "/" unmerged "${real}")
    list(APPEND paths ${file} ${real} ${unmerged})
  endforeach()
  list(REMOVE_DUPLICATES paths)
  # It names the packages of the paths it knows, and fails on the others, which are twins.
  execute_process(COMMAND ${DPKG_QUERY} -S ${paths} OUTPUT_VARIABLE owners ERROR_QUIET)
  string(REGEX MATCHALL "(^|\n)[^:\n]+(:[a-z0-9]+)?:" owners "${owners}")
  foreach(owner IN LISTS owners)
    string(REGEX REPLACE "^\n|:$" "" owner "${owner}")
    list(APPEND packages ${owner})
  endforeach()
  list(REMOVE_DUPLICATES packages)
  list(SORT packages)
endif()
set(buildinfo "Maintainer: ${CIRCLE_MAINTAINER}\n")
if(packages)
  execute_process(COMMAND ${DPKG_QUERY} -W -f=Tool:\ \${binary:Package}\ \${Version}\\n ${packages}
    OUTPUT_VARIABLE tools ERROR_QUIET)
  string(APPEND buildinfo "${tools}")
else()
  string(APPEND buildinfo "Tool: (dpkg cannot tell them here)\n")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/buildinfo.txt "${buildinfo}")
