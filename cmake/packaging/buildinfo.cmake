# What a rebuild needs to make the same bytes, in the build's buildinfo.txt: the settings that reach
# the packages (the maintainer), the Debian release and architecture it ran on (Suite:,
# Architecture:), the Debian package and version of each tool and library that writes them (Tool:),
# and, for a build in a clean root (cmake/release/root.sh), every package of that root (Root:),
# which is complete by construction. cmake/release/dist.cmake gathers each build's into the
# release's circle-VERSION.buildinfo, and cmake/release/verify.sh rebuilds in a root of those
# packages and, where a rebuild differs, says which tools differ.

# The files whose packages are asked for: the compiler, its driver's linker (collect2) and the C,
# C++ and GCC libraries it links in, the binutils, CMake and make, and what the packages are made
# with: rpm's file classes come from libmagic, its strip from elfutils, its payload through zlib.
set(tool_files ${CMAKE_CXX_COMPILER} ${CMAKE_LINKER} ${CMAKE_OBJCOPY} ${CMAKE_STRIP}
  ${CMAKE_READELF} ${CMAKE_RC_COMPILER} ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND}
  ${CMAKE_MAKE_PROGRAM})
foreach(query IN ITEMS prog-name=collect2 prog-name=cc1plus file-name=libc.a file-name=libmsvcrt.a
    file-name=libstdc++.a file-name=libgcc.a file-name=crtbeginS.o)
  execute_process(COMMAND ${CIRCLE_CXX_QUERY} -print-${query}
    OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(IS_ABSOLUTE "${file}")
    list(APPEND tool_files ${file})
  endif()
endforeach()
if(CIRCLE_LIBC STREQUAL "musl" AND musl_lib)
  list(APPEND tool_files ${musl_lib}/libc.a)
endif()
foreach(program IN ITEMS dpkg-deb rpmbuild rpmsign debugedit eu-strip file gzip xz tar zip)
  find_program(circle_${program} ${program})
  if(circle_${program})
    list(APPEND tool_files ${circle_${program}})
  endif()
endforeach()
foreach(library IN ITEMS libmagic.so.1 libz.so.1)
  find_library(circle_${library} NAMES ${library})
  if(circle_${library})
    list(APPEND tool_files ${circle_${library}})
  endif()
endforeach()

# Each file's package; a file that no package owns is named as such, not left out.
include(${CMAKE_CURRENT_LIST_DIR}/debian-owners.cmake)
set(packages "")
set(unowned "")
if(DPKG_QUERY)
  circle_debian_owners(owners ${tool_files})
  foreach(owner IN LISTS owners)
    circle_row("${owner}" file package)
    if(package)
      list(APPEND packages ${package})
    else()
      list(APPEND unowned ${file})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  list(SORT packages)
  list(REMOVE_DUPLICATES unowned)
endif()
set(buildinfo "Maintainer: ${CIRCLE_MAINTAINER}\n")
# The Debian release and architecture the build ran on, whose root a rebuild makes.
set(codename "")
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release codename REGEX "^VERSION_CODENAME=")
endif()
string(REGEX REPLACE "^VERSION_CODENAME=\"?([^\"]*)\"?$" "\\1" codename "${codename}")
find_program(circle_dpkg dpkg)
set(architecture "")
if(circle_dpkg)
  execute_process(COMMAND ${circle_dpkg} --print-architecture OUTPUT_VARIABLE architecture
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(codename AND architecture)
  string(APPEND buildinfo "Suite: ${codename}\nArchitecture: ${architecture}\n")
endif()
if(packages)
  execute_process(COMMAND ${DPKG_QUERY} -W -f=Tool:\ \${binary:Package}\ \${Version}\\n ${packages}
    OUTPUT_VARIABLE tools ERROR_QUIET)
  string(APPEND buildinfo "${tools}")
else()
  string(APPEND buildinfo "Tool: (dpkg cannot tell them here)\n")
endif()
foreach(file IN LISTS unowned)
  string(APPEND buildinfo "Tool: (no package) ${file}\n")
endforeach()
# In a clean root, every package it holds.
if(DPKG_QUERY AND "$ENV{CIRCLE_CLEAN_ROOT}" STREQUAL "1")
  execute_process(COMMAND ${DPKG_QUERY} -W -f=Root:\ \${binary:Package}\ \${Version}\\n
    OUTPUT_VARIABLE root ERROR_QUIET)
  string(APPEND buildinfo "${root}")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/buildinfo.txt "${buildinfo}")
