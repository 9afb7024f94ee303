# Run by cpack after it has made the .deb and its dbgsym .ddeb, to finish both with dpkg-deb, which
# takes its time stamps from SOURCE_DATE_EPOCH and sorts the entries:
# - CMake 3.25 to 3.31 write the .ddeb's md5sums with the staging directory's absolute path in
#   front of each file, which dpkg and lintian reject; they are made relative, as dpkg wants them,
#   and usr/share/doc/PACKAGE-dbgsym is linked to PACKAGE's documentation, as Debian's own dbgsym
#   packages have it. Drop this when the minimum CMake writes the md5sums relative.
# - CPack has no Built-Using field, which names the static libraries a program holds
#   (CIRCLE_BUILT_USING, from CPackProjectConfig.cmake); it is added to the .deb's control file.
# - The control files CPack writes as it packs keep the time they were made where the machine's
#   clock is behind the package date: every entry of both packages gets that date outright.
# - CPack's Installed-Size sums the blocks the staged files take, which differ from one file
#   system to another (153 KiB for the .deb on ext4, 118 on a tmpfs): both packages get it as
#   dpkg-gencontrol reckons it instead, from the sizes the files hold.

find_program(DPKG_DEB dpkg-deb REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/installed-size.cmake)

# Packs TREE as PACKAGE again, every directory 0755 as Debian wants them, whatever the umask, and
# every entry, DEBIAN's too, stamped with the package date outright, which dpkg-deb only
# pulls later times down to.
function(repack package tree)
  installed_size(${tree} kib)
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control
    "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(COMMAND find ${tree} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
    -type d -exec chmod 0755 {} + COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz --build ${tree} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  if(package MATCHES "/([^/_]+)-dbgsym_[^/]*\\.ddeb$")
    set(name ${CMAKE_MATCH_1})
    execute_process(COMMAND ${DPKG_DEB} -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    file(STRINGS ${tree}/DEBIAN/md5sums sums)
    list(TRANSFORM sums REPLACE "^([0-9a-f]+  )/.*/${name}-[^/]*-dbgsym/" "\\1")
    list(JOIN sums "\n" sums)
    file(WRITE ${tree}/DEBIAN/md5sums "${sums}\n")
    # Debug files are data, not programs, as in Debian's own dbgsym packages.
    file(GLOB_RECURSE debug_files ${tree}/usr/lib/debug/*.debug)
    file(CHMOD ${debug_files} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${name} ${tree}/usr/share/doc/${name}-dbgsym SYMBOLIC)
    repack(${package} ${tree})
  elseif(package MATCHES "\\.deb$")
    execute_process(COMMAND ${DPKG_DEB} -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    if(CIRCLE_BUILT_USING)
      file(READ ${tree}/DEBIAN/control control)
      string(REGEX REPLACE "\nDescription:" "\nBuilt-Using: ${CIRCLE_BUILT_USING}\nDescription:"
        control "${control}")
      file(WRITE ${tree}/DEBIAN/control "${control}")
    endif()
    repack(${package} ${tree})
  endif()
endforeach()
