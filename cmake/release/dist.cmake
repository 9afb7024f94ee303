# Gathers a release into one directory: the files that each build's packages made (as its
# package-files.txt names them) and the source release, with SHA256SUMS over them all.
#   cmake -DDIST=dist "-DBUILDS=build/release;build/windows-x86;..."
#         -DSOURCE=build/release/circle-VERSION.tar.gz -P cmake/release/dist.cmake
include(${CMAKE_CURRENT_LIST_DIR}/checksums.cmake)

if(NOT DIST OR NOT BUILDS OR NOT SOURCE)
  message(FATAL_ERROR "dist: set DIST, BUILDS and SOURCE (cmake/release/dist.cmake says how)")
endif()
file(REMOVE_RECURSE ${DIST})
file(MAKE_DIRECTORY ${DIST})
foreach(build IN LISTS BUILDS)
  file(STRINGS ${build}/package-files.txt names)
  foreach(name IN LISTS names)
    if(NOT EXISTS ${build}/${name})
      message(FATAL_ERROR "dist: ${build} has not made ${name}: run its package step")
    endif()
    file(COPY ${build}/${name} DESTINATION ${DIST})
  endforeach()
endforeach()
file(COPY ${SOURCE} ${SOURCE}.sha256 DESTINATION ${DIST})
circle_sha256sums(${DIST})
