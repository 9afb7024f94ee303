# What a rebuild needs to make the same bytes, in the build's buildinfo.txt, one deb822 paragraph
# with deb-buildinfo(5)'s names where they mean the same: the settings that reach the packages
# (Maintainer, Environment), the Debian release and architecture it ran on (Suite,
# Build-Architecture), its source and build directories (Source-Path, Build-Path), the Debian
# package and version of each tool and library that writes them (Tools; Unpackaged-Tools, those no
# package owns) and, for a build in a clean root (cmake/release/root.sh), every package of that
# root (Installed-Build-Depends), which is complete by construction, its architectures, apt sources
# and mmdebstrap variant (Root-Architectures, Root-Sources, Root-Variant); root.sh adds the commands
# it ran (Build-Commands).
# cmake/release/dist.cmake gathers each build's into the release's circle-VERSION.buildinfo, and
# cmake/release/verify.sh rebuilds in a root of those packages and, where a rebuild differs, says
# which tools differ.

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
# circle_field_lines(VAR TEXT): TEXT's lines, none empty, each a line of a deb822 field's value
# (after its first, empty one): a space and the line.
function(circle_field_lines var text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REGEX REPLACE "\n" "\n " text " ${text}")
  set(${var} "${text}\n" PARENT_SCOPE)
endfunction()

set(buildinfo "Maintainer: ${CIRCLE_MAINTAINER}\n")
if(CIRCLE_DEBIAN_ARCHITECTURE)
  string(APPEND buildinfo "Architecture: ${CIRCLE_DEBIAN_ARCHITECTURE}\n")
endif()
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
  string(APPEND buildinfo "Build-Architecture: ${architecture}\nSuite: ${codename}\n")
endif()
string(APPEND buildinfo "Source-Path: ${PROJECT_SOURCE_DIR}\nBuild-Path: ${PROJECT_BINARY_DIR}\n")
# The variables that reach the packages' bytes, or say where the build ran, as deb-buildinfo(5)
# quotes them.
set(environment "")
foreach(variable IN ITEMS LC_ALL LANG TZ SOURCE_DATE_EPOCH CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
    CIRCLE_CLEAN_ROOT)
  if(NOT "$ENV{${variable}}" STREQUAL "")
    set(value "$ENV{${variable}}")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\n" "\\n" value "${value}")
    # A CR too, at which python3-debian would end the line (and verify refuse the buildinfo).
    string(REPLACE "\r" "\\r" value "${value}")
    string(APPEND environment "${variable}=\"${value}\"\n")
  endif()
endforeach()
if(environment)
  circle_field_lines(environment "${environment}")
  string(APPEND buildinfo "Environment:\n${environment}")
endif()
if(packages)
  execute_process(COMMAND ${DPKG_QUERY} -W "-f=\${binary:Package} (= \${Version}),\\n" ${packages}
    OUTPUT_VARIABLE tools ERROR_QUIET)
  string(REGEX REPLACE ",\n$" "" tools "${tools}")
  circle_field_lines(tools "${tools}")
  string(APPEND buildinfo "Tools:\n${tools}")
elseif(NOT DPKG_QUERY)
  # dpkg cannot tell their packages here: every one is unowned.
  set(unowned ${tool_files})
endif()
if(unowned)
  list(JOIN unowned "\n" unowned)
  circle_field_lines(unowned "${unowned}")
  string(APPEND buildinfo "Unpackaged-Tools:\n${unowned}")
endif()
# In a clean root, every package it holds, its architectures and where apt took them from.
if(DPKG_QUERY AND "$ENV{CIRCLE_CLEAN_ROOT}" STREQUAL "1")
  execute_process(COMMAND ${DPKG_QUERY} -W "-f=\${binary:Package} (= \${Version}),\\n"
    OUTPUT_VARIABLE root ERROR_QUIET)
  string(REGEX REPLACE ",\n$" "" root "${root}")
  circle_field_lines(root "${root}")
  string(APPEND buildinfo "Installed-Build-Depends:\n${root}")
  execute_process(COMMAND ${circle_dpkg} --print-foreign-architectures
    OUTPUT_VARIABLE foreign OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" " " foreign "${foreign}")
  string(STRIP "${architecture} ${foreign}" architectures)
  string(APPEND buildinfo "Root-Architectures: ${architectures}\n")
  if(NOT "$ENV{CIRCLE_ROOT_VARIANT}" STREQUAL "")
    string(APPEND buildinfo "Root-Variant: $ENV{CIRCLE_ROOT_VARIANT}\n")
  endif()
  file(GLOB sources /etc/apt/sources.list /etc/apt/sources.list.d/*.list
    /etc/apt/sources.list.d/*.sources)
  set(lines "")
  foreach(file IN LISTS sources)
    file(STRINGS ${file} entries REGEX "^[^#]")
    foreach(entry IN LISTS entries)
      string(STRIP "${entry}" entry)
      if(entry)
        string(APPEND lines "${entry}\n")
      endif()
    endforeach()
  endforeach()
  if(lines)
    circle_field_lines(lines "${lines}")
    string(APPEND buildinfo "Root-Sources:\n${lines}")
  endif()
endif()
file(WRITE ${PROJECT_BINARY_DIR}/buildinfo.txt "${buildinfo}")
