# The packages CPack makes of what install-rules.cmake installs: .tar.gz, .deb and .rpm on Linux,
# .zip for Windows, and the source release.

include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/package-names.cmake)

# Who answers for the packages: the .deb's Maintainer, the .rpm's Packager, both changelogs' and
# the copyright file's contact. The default is a placeholder (package-names.cmake), for builds that
# are no release; a release sets its own, and dist.cmake gathers no release without.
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

include(${CMAKE_CURRENT_LIST_DIR}/install-rules.cmake)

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

# The kinds of package this build makes, as package-names.cmake lists them, where their tools are.
if(WIN32)
  circle_package_generators(CIRCLE_PACKAGES windows FIND_TOOLS)
  set(CPACK_SYSTEM_NAME win32)
else()
  if(CMAKE_CROSSCOMPILING)
    circle_package_generators(CIRCLE_PACKAGES linux-cross FIND_TOOLS)
  else()
    circle_package_generators(CIRCLE_PACKAGES linux FIND_TOOLS)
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
  foreach(notice IN LISTS CIRCLE_NOTICES)
    circle_row("${notice}" name copy)
    list(APPEND CPACK_RPM_USER_FILELIST "%license /usr/${CMAKE_INSTALL_DOCDIR}/notices/${name}")
  endforeach()
  # rpmbuild lists a build-id link's directory only where it made it, and stamp-rpm-buildroot.sh
  # makes the program's link before it does.
  list(APPEND CPACK_RPM_USER_FILELIST "%dir /usr/lib/.build-id/[0-9a-f][0-9a-f]")
  # Whatever the builder's umask made of the staged directories (CPack makes some itself).
  set(CPACK_RPM_DEFAULT_DIR_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
  # Not owned by this package: they belong to the filesystem.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/doc)
endif()
# What cpack runs besides dpkg and rpmbuild, asked for when a release is configured rather than
# found missing when its package step fails: KIND|PROGRAM|DEBIAN PACKAGE|WHAT RUNS IT, FOR WHAT.
if(CIRCLE_RELEASE)
  foreach(tool IN ITEMS "DEB|file|file|CPack's .deb generator finds the programs to split with it"
      "RPM|eu-strip|elfutils|rpmbuild's find-debuginfo strips the program with it"
      "ZIP|zip|zip|cmake/packaging/repack-archive.cmake packs the .zip with it")
    circle_row("${tool}" kind program package user)
    string(TOUPPER "CIRCLE_${program}" variable)
    string(MAKE_C_IDENTIFIER "${variable}" variable)
    if(kind IN_LIST CIRCLE_PACKAGES)
      find_program(${variable} ${program})
      if(NOT ${variable})
        string(TOLOWER ${kind} kind)
        message(FATAL_ERROR "The .${kind} needs ${program}, which is not installed: ${user}.\n"
          "On Debian: apt-get install ${package}")
      endif()
    endif()
  endforeach()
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
