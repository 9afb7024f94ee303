# What `cmake --install` puts where, which the packages are made of. Every package holds the
# program, the licence and the user's README; the Unix ones the manual page as well, and the .deb
# and .rpm their changelogs (packages.cmake makes them, and names the maintainer, before this runs).

include(GNUInstallDirs)

if(NOT CIRCLE_DEB_PROGRAM STREQUAL "circle")
  # The .deb ships a program of its own (CMakeLists.txt says why).
  install(TARGETS ${CIRCLE_DEB_PROGRAM} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT debian EXCLUDE_FROM_ALL)
  install(TARGETS circle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT archive)
else()
  install(TARGETS circle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# Beside the licence, the notices of what is linked into the program (notices.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/notices.cmake)
if(WIN32)
  install(FILES README.md LICENSE DESTINATION .)
  foreach(notice IN LISTS CIRCLE_NOTICES)
    circle_row("${notice}" name copy)
    install(FILES ${copy} DESTINATION notices RENAME ${name}.txt)
  endforeach()
else()
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The .deb carries the licence and the notices in its machine-readable copyright file instead.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT archive)
  foreach(notice IN LISTS CIRCLE_NOTICES)
    circle_row("${notice}" name copy)
    install(FILES ${copy} DESTINATION ${CMAKE_INSTALL_DOCDIR}/notices COMPONENT archive)
  endforeach()

  # Manual pages ship compressed; -n keeps the name and time out of the gzip header.
  find_program(GZIP gzip REQUIRED)
  set(man_page ${PROJECT_BINARY_DIR}/circle.1.gz)
  add_custom_command(OUTPUT ${man_page} ${debian_changelog}.gz
    COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/doc/circle.1 > ${man_page}
    COMMAND ${GZIP} -9nc ${debian_changelog} > ${debian_changelog}.gz
    DEPENDS doc/circle.1 ${debian_changelog}
    COMMENT "Compressing the manual page and the Debian changelog" VERBATIM)
  add_custom_target(compressed-docs ALL DEPENDS ${man_page} ${debian_changelog}.gz)
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # circle_license_text(OUT TEXT): TEXT as a License paragraph of Debian's machine-readable form
  # holds it: each line indented, blank lines (or lines of blanks) as ".".
  function(circle_license_text out text)
    string(REGEX REPLACE "\n+$" "" text "${text}")
    # Twice, for blank lines that follow each other and so share a line end.
    string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
    string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
    string(REPLACE "\n" "\n " text " ${text}")
    set(${out} "${text}" PARENT_SCOPE)
  endfunction()
  # LICENSE's permission notice, below its copyright line.
  file(READ LICENSE licence_text)
  string(REGEX REPLACE "^.*\nCopyright [^\n]*\n\n" "" licence_text "${licence_text}")
  circle_license_text(licence_text "${licence_text}")
  # The contact is optional, and left out until a release names one.
  set(upstream_contact "")
  if(NOT CIRCLE_MAINTAINER STREQUAL CIRCLE_MAINTAINER_PLACEHOLDER)
    set(upstream_contact "Upstream-Contact: ${circle_maintainer}\n")
  endif()
  # The program that the .deb ships holds code of the libraries linked into it: a paragraph of its
  # own names their notices, each a stand-alone License paragraph with the text its Debian package
  # carries.
  set(program_paragraph "")
  set(linked_licences "")
  if(CIRCLE_LINKAGE AND CIRCLE_DEB_PROGRAM STREQUAL "circle" AND CIRCLE_LIBC STREQUAL "musl")
    # Named as Debian names the static libraries in a package, and as Fedora names them.
    set(circle_built_using "musl (= ${CIRCLE_MUSL_VERSION})")
    string(REGEX REPLACE "-[^-]*$" "" musl_upstream "${CIRCLE_MUSL_VERSION}")
    set(CPACK_RPM_PACKAGE_PROVIDES "bundled(musl) = ${musl_upstream}")
  endif()
  if(CIRCLE_DEB_PROGRAM STREQUAL "circle" AND CIRCLE_NOTICES)
    set(names "")
    foreach(notice IN LISTS CIRCLE_NOTICES)
      circle_row("${notice}" name copy)
      list(APPEND names ${name})
      file(READ ${copy} text)
      circle_license_text(text "${text}")
      string(APPEND linked_licences "\nLicense: ${name}\n${text}\n")
    endforeach()
    list(JOIN names " and " linked)
    string(CONCAT program_paragraph "\nFiles: usr/bin/circle\n"
      "Copyright: 2026 The circle authors\n"
      "License: Expat and ${linked}\n"
      "Comment: usr/bin/circle is linked statically, so it also holds code of the\n"
      " libraries that Debian's ${linked} supplied, under their\n"
      " licences; their notices follow, as those packages carry them.\n")
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "${upstream_contact}\n"
    "Files: *\n"
    "Copyright: 2026 The circle authors\n"
    "License: Expat\n${licence_text}\n${program_paragraph}${linked_licences}")
  # What only the .deb holds is left out of a plain cmake --install.
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${debian_changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  set(CIRCLE_LINTIAN_OVERRIDES "")
  if(CIRCLE_LINKAGE STREQUAL "static-pie" AND CIRCLE_DEB_PROGRAM STREQUAL "circle")
    set(CIRCLE_LINTIAN_OVERRIDES usr/${CMAKE_INSTALL_DATADIR}/lintian/overrides/${PROJECT_NAME})
    install(FILES cmake/lint/lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
      RENAME ${PROJECT_NAME} COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
endif()
