# How the packages and their files are named, as CPack names them: the one place that says it.
# packages.cmake lists a build's files with it, the tests name the files inside the packages with
# it, and tests/docs.cmake checks README.md's names against it, both ways. The release checks see
# that cpack makes every file named here.

include(${CMAKE_CURRENT_LIST_DIR}/../common/lists.cmake)

# Who answers for packages that are no release: a placeholder on the host name reserved for such
# (RFC 2606), which dist.cmake refuses to gather.
set(CIRCLE_MAINTAINER_PLACEHOLDER "Set CIRCLE_MAINTAINER for a release <maintainer@invalid>")

# The .rpm's release: the packaging's own revision of one version.
set(CIRCLE_RPM_RELEASE 1)

# circle_archive_name(OUT VERSION SYSTEM): the .tar.gz's or .zip's name, and its top directory,
# for CPack's system name (Linux-x86_64, win32).
function(circle_archive_name out version system)
  set(${out} circle-${version}-${system} PARENT_SCOPE)
endfunction()

# The kinds of package, one a row, GENERATOR|ROLE|WHERE|TOOL|NAME: the one list that the build's
# packages, its package-files.txt, the package tests, the release's files and README.md's names
# all come from; a new kind is a row here. ROLE is "package" or "debug" (the debug info of the
# generator's package); WHERE is the build that makes it, "windows", "linux" or "linux-native"
# (no cross build); TOOL is the program it needs, "-" for none; NAME is the file's, with
# <archive> for circle_archive_name's, <version>, <release> for the .rpm's, <processor> as uname -m
# names it and <arch> as Debian does. package-format.cmake knows each name's format.
set(CIRCLE_PACKAGE_KINDS
  "TGZ|package|linux|-|<archive>.tar.gz"
  # dpkg-deb finishes the .deb and checks it.
  "DEB|package|linux|dpkg-deb|circle_<version>_<arch>.deb"
  "DEB|debug|linux|dpkg-deb|circle-dbgsym_<version>_<arch>.ddeb"
  # rpmbuild packages for the machine it runs on.
  "RPM|package|linux-native|rpmbuild|circle-<version>-<release>.<processor>.rpm"
  "RPM|debug|linux-native|rpmbuild|circle-debuginfo-<version>-<release>.<processor>.rpm"
  "ZIP|package|windows|-|<archive>.zip")

# circle_package_made_in(OUT KIND BUILD): whether BUILD ("windows", "linux" or "linux-cross")
# makes the kind of package KIND, a row of CIRCLE_PACKAGE_KINDS.
function(circle_package_made_in out kind build)
  circle_row("${kind}" generator role where tool name)
  set(made OFF)
  if(where STREQUAL build OR (where STREQUAL "linux" AND build STREQUAL "linux-cross")
      OR (where STREQUAL "linux-native" AND build STREQUAL "linux"))
    set(made ON)
  endif()
  set(${out} ${made} PARENT_SCOPE)
endfunction()

# circle_package_kind_file(OUT KIND VERSION SYSTEM PROCESSOR DEBIAN_ARCHITECTURE): the file that
# cpack makes for the kind KIND. SYSTEM is CPack's system name, PROCESSOR the target's as uname -m
# names it, DEBIAN_ARCHITECTURE Debian's.
function(circle_package_kind_file out kind version system processor debian_architecture)
  circle_row("${kind}" generator role where tool name)
  circle_archive_name(archive ${version} ${system})
  string(REPLACE "<archive>" "${archive}" name "${name}")
  string(REPLACE "<version>" "${version}" name "${name}")
  string(REPLACE "<release>" "${CIRCLE_RPM_RELEASE}" name "${name}")
  string(REPLACE "<processor>" "${processor}" name "${name}")
  string(REPLACE "<arch>" "${debian_architecture}" name "${name}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# circle_package_generators(OUT BUILD [FIND_TOOLS]): the generators of the kinds that BUILD makes,
# each once, in the list's order; with FIND_TOOLS only those whose tool is found, else all, as a
# release's builds have every tool.
function(circle_package_generators out build)
  set(generators "")
  foreach(kind IN LISTS CIRCLE_PACKAGE_KINDS)
    circle_row("${kind}" generator role where tool name)
    circle_package_made_in(made "${kind}" ${build})
    if(NOT made OR generator IN_LIST generators)
      continue()
    endif()
    if(NOT tool STREQUAL "-" AND "FIND_TOOLS" IN_LIST ARGN)
      string(MAKE_C_IDENTIFIER ${tool} variable)
      string(TOUPPER ${variable} variable)
      find_program(${variable} ${tool})
      if(NOT ${variable})
        continue()
      endif()
    endif()
    list(APPEND generators ${generator})
  endforeach()
  set(${out} ${generators} PARENT_SCOPE)
endfunction()

# circle_package_rows(OUT GENERATOR VERSION SYSTEM PROCESSOR DEBIAN_ARCHITECTURE): the files that
# cpack makes for one generator, each as FILE|ROLE.
function(circle_package_rows out generator version system processor debian_architecture)
  set(rows "")
  foreach(kind IN LISTS CIRCLE_PACKAGE_KINDS)
    circle_row("${kind}" kind_generator role where tool name)
    if(kind_generator STREQUAL generator)
      circle_package_kind_file(file "${kind}" ${version} ${system} "${processor}"
        "${debian_architecture}")
      list(APPEND rows "${file}|${role}")
    endif()
  endforeach()
  if(NOT rows)
    message(FATAL_ERROR "no kind of package is made by CPack's ${generator}: add its rows to "
      "CIRCLE_PACKAGE_KINDS in cmake/packaging/package-names.cmake")
  endif()
  set(${out} ${rows} PARENT_SCOPE)
endfunction()

# circle_package_files(OUT GENERATOR VERSION SYSTEM PROCESSOR DEBIAN_ARCHITECTURE): the same files,
# each with its checksum file, as package-files.txt lists them.
function(circle_package_files out generator version system processor debian_architecture)
  circle_package_rows(rows ${generator} ${version} ${system} "${processor}"
    "${debian_architecture}")
  list(TRANSFORM rows REPLACE "\\|.*" "")
  set(sums ${rows})
  list(TRANSFORM sums APPEND .sha256)
  set(${out} ${rows} ${sums} PARENT_SCOPE)
endfunction()
