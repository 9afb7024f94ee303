# The notices of what is linked into the program that the packages ship. A static program holds
# code of the libraries it was linked with (the C library, GCC's runtime, on Windows mingw-w64's),
# whose licences ask that their copyright and permission notices go with every copy. Each comes
# from the Debian package that supplied the library, as that package carries it
# (/usr/share/doc/PACKAGE/copyright), when the build is configured: a new version of a library
# brings its own text. Sets CIRCLE_NOTICES, one "NAME|FILE" a notice: NAME is the package that
# supplied a library (the first, of packages that share one text, as libgcc-12-dev and
# libstdc++-12-dev do), and FILE a copy of its text in the build tree.

set(CIRCLE_NOTICES "")
set(linked_files "")
if(MINGW)
  foreach(library IN ITEMS libmingw32.a libmingwex.a libmsvcrt.a libgcc.a libgcc_eh.a
      libstdc++.a)
    execute_process(COMMAND ${CIRCLE_CXX_QUERY} -print-file-name=${library}
      OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    list(APPEND linked_files ${file})
  endforeach()
elseif(CIRCLE_LINKAGE AND CIRCLE_LIBC STREQUAL "musl")
  list(APPEND linked_files ${musl_lib}/libc.a ${libgcc})
elseif(CIRCLE_LINKAGE)
  foreach(library IN ITEMS libc.a libgcc.a libgcc_eh.a)
    execute_process(COMMAND ${CIRCLE_CXX_QUERY} -print-file-name=${library}
      OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    list(APPEND linked_files ${file})
  endforeach()
endif()

find_program(DPKG_QUERY dpkg-query)
set(texts "")
foreach(file IN LISTS linked_files)
  if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}")
    continue()
  endif()
  # dpkg knows a file by the path its package installed, which may be the /usr-less twin.
  file(REAL_PATH ${file} real)
  string(REGEX REPLACE "^/usr/" "/" unmerged "${real}")
  set(owner "")
  if(DPKG_QUERY)
    execute_process(COMMAND ${DPKG_QUERY} -S ${real} ${unmerged} OUTPUT_VARIABLE owner
      ERROR_QUIET)
  endif()
  string(REGEX MATCH "^[^:\n]+" package "${owner}")
  set(copyright /usr/share/doc/${package}/copyright)
  if(package STREQUAL "" OR NOT EXISTS ${copyright})
    if(CIRCLE_RELEASE)
      message(FATAL_ERROR "${file} is linked into the program, and no Debian package here says "
        "whose it is and under what licence (dpkg-query -S ${real}): a release must carry its "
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
