# What `cmake --install` puts where, and the packages CPack makes of it: .tar.gz, .deb and .rpm on
# Linux, .zip for Windows. Every package holds the program, the licence and the user's README; the
# Unix ones the manual page as well, and the .deb and .rpm their changelogs.

include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/package-names.cmake)

# Who answers for the packages: the .deb's Maintainer, the .rpm's Packager, both changelogs' and
# the copyright file's contact. The default is a placeholder on the host name reserved for such
# (RFC 2606), for builds that are no release; a release sets its own.
set(CIRCLE_MAINTAINER_PLACEHOLDER "Set CIRCLE_MAINTAINER for a release <maintainer@invalid>")
set(CIRCLE_MAINTAINER "${CIRCLE_MAINTAINER_PLACEHOLDER}" CACHE STRING
  "Who answers for the packages, as Name <address>: to be set for a release")
set(circle_maintainer "${CIRCLE_MAINTAINER}")

# The changelogs, and the time of the newest entry, which packages are stamped with where nothing
# better is known (cpack-project-config.cmake.in says what is).
set(changelog_epoch "")
set(debian_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
set(rpm_changelog ${PROJECT_BINARY_DIR}/rpm/changelog)
circle_changelogs(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${debian_changelog} ${rpm_changelog}
  ${PROJECT_NAME} "${circle_maintainer}" ${CIRCLE_RPM_RELEASE} changelog_epoch)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

# The source release: the tracked files of the commit checked out, as git exports them (the same
# bytes from any clone), in ${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz beside the packages.
find_program(GIT git)
if(GIT AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  set(source_release ${PROJECT_NAME}-${PROJECT_VERSION}.tar.gz)
  add_custom_target(source-release
    COMMAND ${GIT} -C ${PROJECT_SOURCE_DIR} archive --format=tar.gz -9
      --prefix=${PROJECT_NAME}-${PROJECT_VERSION}/ -o ${PROJECT_BINARY_DIR}/${source_release} HEAD
    COMMAND ${CMAKE_COMMAND} -DFILE=${source_release}
      -P ${PROJECT_SOURCE_DIR}/cmake/release/checksums.cmake
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "Exporting the source release ${source_release}" VERBATIM)
endif()

if(NOT CIRCLE_DEB_PROGRAM STREQUAL "circle")
  # The .deb ships a program of its own (CMakeLists.txt says why).
  install(TARGETS ${CIRCLE_DEB_PROGRAM} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT debian EXCLUDE_FROM_ALL)
  install(TARGETS circle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT archive)
else()
  install(TARGETS circle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(WIN32)
  install(FILES README.md LICENSE DESTINATION .)
else()
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The .deb carries the licence as its machine-readable copyright file instead.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT archive)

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

  # Debian's machine-readable form of LICENSE: each line of the text indented, blank lines as ".".
  file(READ LICENSE licence_text)
  string(REGEX REPLACE "^.*\nCopyright [^\n]*\n\n" "" licence_text "${licence_text}")
  string(REGEX REPLACE "\n+$" "" licence_text "${licence_text}")
  string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
  string(REPLACE "\n" "\n " licence_text " ${licence_text}")
  # The contact is optional, and left out until a release names one.
  set(upstream_contact "")
  if(NOT CIRCLE_MAINTAINER STREQUAL CIRCLE_MAINTAINER_PLACEHOLDER)
    set(upstream_contact "Upstream-Contact: ${circle_maintainer}\n")
  endif()
  # A static program holds code of the libraries linked into it, under their licences: this file
  # speaks of the program that the .deb ships.
  set(linked_in "")
  set(linked_licences "")
  if(CIRCLE_LINKAGE AND CIRCLE_DEB_PROGRAM STREQUAL "circle")
    if(CIRCLE_LIBC STREQUAL "musl")
      # Named as Debian names the static libraries in a package, and as Fedora names them.
      set(circle_built_using "musl (= ${CIRCLE_MUSL_VERSION})")
      string(REGEX REPLACE "-[^-]*$" "" musl_upstream "${CIRCLE_MUSL_VERSION}")
      set(CPACK_RPM_PACKAGE_PROVIDES "bundled(musl) = ${musl_upstream}")
      string(CONCAT libc "musl ${musl_upstream} (Copyright 2005-2020 Rich Felker and many other\n"
        " contributors; Expat, as above)")
    else()
      set(libc "the GNU C Library (Copyright Free Software Foundation, Inc.;\n LGPL-2.1+)")
      string(CONCAT linked_licences "\nLicense: LGPL-2.1+\n"
        " On Debian systems, the complete text of the GNU Lesser General Public\n"
        " License version 2.1 can be found in /usr/share/common-licenses/LGPL-2.1.\n")
    endif()
    string(CONCAT linked_in
      "Comment: usr/bin/circle is linked statically, so it also holds code of\n"
      " ${libc}\n and of GCC's libgcc (Copyright Free Software Foundation, Inc.;\n"
      " GPL-3+ with GCC-exception-3.1).\n")
    string(APPEND linked_licences "\nLicense: GPL-3+ with GCC-exception-3.1\n"
      " This library is free software; you can redistribute it and/or modify it\n"
      " under the terms of the GNU General Public License as published by the Free\n"
      " Software Foundation; either version 3, or (at your option) any later version.\n"
      " .\n"
      " Under Section 7 of GPL version 3, you are granted additional permissions\n"
      " described in the GCC Runtime Library Exception, version 3.1, as published by\n"
      " the Free Software Foundation.\n"
      " .\n"
      " On Debian systems, the complete text of the GNU General Public License\n"
      " version 3 can be found in /usr/share/common-licenses/GPL-3.\n")
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "${upstream_contact}"
    "${linked_in}\n"
    "Files: *\n"
    "Copyright: 2026 The circle authors\n"
    "License: Expat\n${licence_text}\n${linked_licences}")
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

set(CPACK_PACKAGE_VENDOR "The circle authors")
set(CPACK_PACKAGE_CONTACT "${circle_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Wrapped here: rpmlint and lintian want description lines under 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "circle writes the outline of a ring of radius ${figure_radius} in asterisks to standard"
  "output, ${figure_lines} lines of text, and exits. The ring is stretched horizontally by a"
  "factor of ${figure_stretch} so that it looks round on a terminal whose character cells are"
  "taller than they are wide. It reads no arguments, no input, no environment and"
  "no files, and exits with status 1, saying why on standard error, when standard"
  "output cannot be written.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_VERBATIM_VARIABLES ON)
# Installed anywhere but /usr, the .rpm's build-id link would point at nothing.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
configure_file(cmake/packaging/cpack-project-config.cmake.in CPackProjectConfig.cmake @ONLY)

if(WIN32)
  set(CIRCLE_PACKAGES ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  # A .deb where dpkg is at hand to finish and check it, an .rpm where rpmbuild is; rpmbuild
  # packages for the machine it runs on, so a cross build makes no .rpm.
  set(CIRCLE_PACKAGES TGZ)
  find_program(DPKG_DEB dpkg-deb)
  if(DPKG_DEB)
    list(APPEND CIRCLE_PACKAGES DEB)
  endif()
  find_program(RPMBUILD rpmbuild)
  if(RPMBUILD AND NOT CMAKE_CROSSCOMPILING)
    list(APPEND CIRCLE_PACKAGES RPM)
  endif()
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})

  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # CPack would ask dpkg, which names this machine's, not a cross build's.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CIRCLE_DEBIAN_ARCHITECTURE})
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)

  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE ${CIRCLE_RPM_RELEASE})
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_PACKAGE_GROUP "Amusements/Graphics")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_RPM_CHANGELOG_FILE ${rpm_changelog})
  # rpm -q --licensefiles, and installs that leave documentation out, know it by this mark.
  set(CPACK_RPM_USER_FILELIST "%license /usr/${CMAKE_INSTALL_DOCDIR}/LICENSE")
  # Not owned by this package: they belong to the filesystem.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/doc)
endif()
# The kinds of package made, kept apart from CPACK_GENERATOR, which include(CPack) leaves holding
# the source package's generators.
set(CPACK_GENERATOR ${CIRCLE_PACKAGES})
circle_archive_name(circle_package_name ${PROJECT_VERSION} ${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_FILE_NAME ${circle_package_name})
include(CPack)

# Every file that cpack makes in the build directory, one a line in package-files.txt: CI checks
# that each is made, and the same from any checkout.
set(package_files "")
foreach(generator IN LISTS CIRCLE_PACKAGES)
  circle_package_files(files ${generator} ${PROJECT_VERSION} ${CPACK_SYSTEM_NAME}
    ${CMAKE_SYSTEM_PROCESSOR} "${CIRCLE_DEBIAN_ARCHITECTURE}")
  list(APPEND package_files ${files})
endforeach()
list(JOIN package_files "\n" package_files)
file(WRITE ${PROJECT_BINARY_DIR}/package-files.txt "${package_files}\n")
include(${CMAKE_CURRENT_LIST_DIR}/buildinfo.cmake)
