# The notices of what is linked into the program that the packages ship. A static program holds
# code of the libraries it was linked with (the C library, GCC's runtime, on Windows mingw-w64's),
# whose licences ask that their copyright and permission notices go with every copy. Each comes
# from the Debian package that supplied the library, as that package carries it
# (/usr/share/doc/PACKAGE/copyright), when the build is configured: a new version of a library
# brings its own text. Sets CIRCLE_NOTICES, one "NAME|FILE" a notice: NAME is the package that
# supplied a library (the first, of packages that share one text, as libgcc-12-dev and
# libstdc++-12-dev do), and FILE a copy of its text in the build tree.

include(${CMAKE_CURRENT_LIST_DIR}/debian-owners.cmake)
set(CIRCLE_NOTICES "")
set(linked_files "")
set(libraries "")
if(MINGW)
  set(libraries libmingw32.a libmingwex.a libmsvcrt.a libgcc.a libgcc_eh.a libstdc++.a)
elseif(CIRCLE_LINKAGE AND CIRCLE_LIBC STREQUAL "musl")
  list(APPEND linked_files ${musl_lib}/libc.a ${libgcc})
elseif(CIRCLE_LINKAGE)
  set(libraries libc.a libgcc.a libgcc_eh.a)
endif()
foreach(library IN LISTS libraries)
  execute_process(COMMAND ${CIRCLE_CXX_QUERY} -print-file-name=${library}
    OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(IS_ABSOLUTE "${file}" AND EXISTS "${file}")
    list(APPEND linked_files ${file})
  endif()
endforeach()

circle_debian_owners(owners ${linked_files})
set(texts "")
foreach(owner IN LISTS owners)
  circle_row("${owner}" file package)
  # Its documentation is under its name, without the architecture.
  string(REGEX REPLACE ":.*" "" package "${package}")
  set(copyright /usr/share/doc/${package}/copyright)
  if(package STREQUAL "" OR NOT EXISTS ${copyright})
    if(CIRCLE_RELEASE)
      message(FATAL_ERROR "${file} is linked into the program, and no Debian package here says "
        "whose it is and under what licence (dpkg-query -S ${file}): a release must carry its "
        "notice")
    endif()
    continue()
  endif()
  file(REAL_PATH ${copyright} text)
  if(text IN_LIST texts)
    continue()
  endif()
  list(APPEND texts ${text})
  set(copy ${PROJECT_BINARY_DIR}/notices/${package})
  configure_file(${text} ${copy} COPYONLY)
  list(APPEND CIRCLE_NOTICES "${package}|${copy}")
endforeach()
