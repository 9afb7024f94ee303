# How the packages and their files are named, as CPack names them: the one place that says it.
# packages.cmake lists a build's files with it, the tests name the files inside the packages with
# it, and tests/docs.cmake checks README.md's names against it. The release checks see that cpack
# makes every file named here.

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

# circle_package_files(OUT GENERATOR VERSION SYSTEM PROCESSOR DEBIAN_ARCHITECTURE): the files that
# cpack makes for one kind of package (TGZ, ZIP, DEB or RPM), each with its checksum file. SYSTEM
# is CPack's system name, PROCESSOR the target's as uname -m names it, DEBIAN_ARCHITECTURE Debian's.
function(circle_package_files out generator version system processor debian_architecture)
  circle_archive_name(archive ${version} ${system})
  if(generator STREQUAL "TGZ")
    set(files ${archive}.tar.gz)
  elseif(generator STREQUAL "ZIP")
    set(files ${archive}.zip)
  elseif(generator STREQUAL "DEB")
    set(files circle_${version}_${debian_architecture}.deb
      circle-dbgsym_${version}_${debian_architecture}.ddeb)
  elseif(generator STREQUAL "RPM")
    set(files circle-${version}-${CIRCLE_RPM_RELEASE}.${processor}.rpm
      circle-debuginfo-${version}-${CIRCLE_RPM_RELEASE}.${processor}.rpm)
  else()
    message(FATAL_ERROR "no names for ${generator} packages")
  endif()
  set(sums ${files})
  list(TRANSFORM sums APPEND .sha256)
  set(${out} ${files} ${sums} PARENT_SCOPE)
endfunction()
