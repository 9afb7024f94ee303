# Run by cpack after it has made the .deb and its dbgsym .ddeb. CMake 3.25 writes the .ddeb's
# md5sums with the staging directory's absolute path in front of each file, which dpkg and lintian
# reject; this rebuilds the .ddeb with dpkg-deb, with the paths relative as dpkg wants them, and
# with usr/share/doc/PACKAGE-dbgsym linked to PACKAGE's documentation, as Debian's own dbgsym
# packages have it. dpkg-deb takes its time stamps from SOURCE_DATE_EPOCH and sorts the entries.

find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "/([^/_]+)-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(STRINGS ${tree}/DEBIAN/md5sums sums)
  list(TRANSFORM sums REPLACE "^([0-9a-f]+  )/.*/${name}-[^/]*-dbgsym/" "\\1")
  list(JOIN sums "\n" sums)
  file(WRITE ${tree}/DEBIAN/md5sums "${sums}\n")
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${name} ${tree}/usr/share/doc/${name}-dbgsym SYMBOLIC)
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz --build ${tree} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
